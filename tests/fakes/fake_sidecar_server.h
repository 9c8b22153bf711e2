#pragma once
// A loopback listener that plays one side of the sidecar's wire protocol with
// scripted bytes: it accepts one connection, reads one framed request, and
// answers with exactly the bytes it was given (or nothing).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

namespace zv::testing {

class FakeSidecarServer {
 public:
  // `reply` is sent after the request was read; nullopt sends nothing and
  // keeps the connection open until `hold_ms` passed.
  explicit FakeSidecarServer(std::optional<std::string> reply, int hold_ms = 0) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_fd_, 4);
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this, reply = std::move(reply), hold_ms] {
      int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) return;
      char head[4];
      if (read_exact(fd, head, 4)) {
        uint32_t n;
        std::memcpy(&n, head, 4);
        request_.resize(ntohl(n));
        read_exact(fd, request_.data(), request_.size());
      }
      if (reply) {
        size_t off = 0;
        while (off < reply->size()) {
          ssize_t w = ::send(fd, reply->data() + off, reply->size() - off, MSG_NOSIGNAL);
          if (w <= 0) break;
          off += static_cast<size_t>(w);
        }
      } else if (hold_ms > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms));
      }
      ::close(fd);
    });
  }
  ~FakeSidecarServer() {
    ::shutdown(listen_fd_, SHUT_RDWR);
    ::close(listen_fd_);
    if (thread_.joinable()) thread_.join();
  }

  uint16_t port() const { return port_; }
  // The request body as received (valid after the exchange ended).
  const std::string& request() const { return request_; }

  // A reply frame: 4-byte big-endian length and the body.
  static std::string frame(const std::string& body) {
    uint32_t n = htonl(static_cast<uint32_t>(body.size()));
    return std::string(reinterpret_cast<const char*>(&n), 4) + body;
  }

 private:
  static bool read_exact(int fd, char* buf, size_t len) {
    size_t off = 0;
    while (off < len) {
      ssize_t r = ::recv(fd, buf + off, len - off, 0);
      if (r <= 0) return false;
      off += static_cast<size_t>(r);
    }
    return true;
  }

  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::string request_;
  std::thread thread_;
};

}  // namespace zv::testing
