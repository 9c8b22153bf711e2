#include "services/ai_runtime/client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "base/result.h"
#include "base/utf8.h"

namespace zv::services::ai_runtime {

std::string_view probe_error_name(RuntimeProbeError e) {
  switch (e) {
    case RuntimeProbeError::ConnectionRefused:
      return "ConnectionRefused";
    case RuntimeProbeError::Timeout:
      return "Timeout";
    case RuntimeProbeError::InvalidHttp:
      return "InvalidHttp";
    case RuntimeProbeError::Io:
      return "Io";
  }
  return "Io";
}

namespace {

std::string host_header() { return std::string("Host: ") + kRuntimeAddress + ":" + std::to_string(kRuntimePort); }

class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

std::expected<void, RuntimeProbeError> connect_with_timeout(int fd, uint16_t port) {
  int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) return std::unexpected(RuntimeProbeError::Io);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  ::inet_pton(AF_INET, kRuntimeAddress, &addr.sin_addr);
  int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  if (rc < 0) {
    if (errno == ECONNREFUSED) return std::unexpected(RuntimeProbeError::ConnectionRefused);
    if (errno != EINPROGRESS) return std::unexpected(RuntimeProbeError::Io);
    pollfd pfd{fd, POLLOUT, 0};
    int ready;
    do {
      ready = ::poll(&pfd, 1, static_cast<int>(kConnectTimeoutMs));
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) return std::unexpected(RuntimeProbeError::Timeout);
    if (ready < 0) return std::unexpected(RuntimeProbeError::Io);
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0) return std::unexpected(RuntimeProbeError::Io);
    if (err == ECONNREFUSED) return std::unexpected(RuntimeProbeError::ConnectionRefused);
    if (err == ETIMEDOUT) return std::unexpected(RuntimeProbeError::Timeout);
    if (err != 0) return std::unexpected(RuntimeProbeError::Io);
  }
  if (::fcntl(fd, F_SETFL, flags) < 0) return std::unexpected(RuntimeProbeError::Io);
  return {};
}

}  // namespace

std::string build_get_request(std::string_view path) {
  std::string r = "GET ";
  r.append(path);
  r += " HTTP/1.1\r\n" + host_header() + "\r\nAccept: application/json\r\nConnection: close\r\n\r\n";
  return r;
}

std::string build_generate_post(std::string_view body) {
  std::string r = "POST /api/generate HTTP/1.1\r\n" + host_header() +
                  "\r\nAccept: application/json\r\nContent-Type: application/json\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  r.append(body);
  return r;
}

ProbeResult<std::string> request_localhost_raw_with_timeout(std::string_view request, uint32_t read_timeout_ms,
                                                            const Endpoint& endpoint) {
  Socket sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (sock.fd() < 0) return std::unexpected(RuntimeProbeError::Io);
  ZV_TRY(connect_with_timeout(sock.fd(), endpoint.port));

  // A zero time-out would mean "wait forever" to the socket; refuse it.
  if (read_timeout_ms == 0) return std::unexpected(RuntimeProbeError::Io);
  timeval tv{};
  tv.tv_sec = read_timeout_ms / 1000;
  tv.tv_usec = static_cast<suseconds_t>(read_timeout_ms % 1000) * 1000;
  if (::setsockopt(sock.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) < 0)
    return std::unexpected(RuntimeProbeError::Io);

  size_t sent = 0;
  while (sent < request.size()) {
    ssize_t n = ::send(sock.fd(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::unexpected(RuntimeProbeError::Io);
    sent += static_cast<size_t>(n);
  }

  std::string reply;
  char buf[kReadChunk];
  for (;;) {
    ssize_t n = ::recv(sock.fd(), buf, sizeof buf, 0);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ETIMEDOUT) return std::unexpected(RuntimeProbeError::Timeout);
      return std::unexpected(RuntimeProbeError::Io);
    }
    reply.append(buf, static_cast<size_t>(n));
    if (reply.size() > kReplyCap) return std::unexpected(RuntimeProbeError::InvalidHttp);
  }
  return parse_reply(reply);
}

ProbeResult<std::string> request_localhost_with_body(std::string_view body, uint32_t read_timeout_ms,
                                                     const Endpoint& endpoint) {
  return request_localhost_raw_with_timeout(build_generate_post(body), read_timeout_ms, endpoint);
}

ProbeResult<std::string> parse_reply(std::string_view reply) {
  if (reply.size() < 4) return std::unexpected(RuntimeProbeError::InvalidHttp);
  size_t sep = reply.find("\r\n\r\n");
  if (sep == std::string_view::npos) return std::unexpected(RuntimeProbeError::InvalidHttp);
  std::string head = utf8::decode_lossy(reply.substr(0, sep));
  std::string_view body = reply.substr(sep + 4);
  if (!head.starts_with("HTTP/1.1 200") && !head.starts_with("HTTP/1.0 200"))
    return std::unexpected(RuntimeProbeError::InvalidHttp);
  for (char& c : head)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  std::string out;
  if (head.find("transfer-encoding: chunked") != std::string::npos) {
    auto decoded = decode_chunked_body(body);
    if (!decoded) return decoded;
    out = std::move(*decoded);
  } else {
    out.assign(body);
  }
  if (!utf8::is_valid(out)) return std::unexpected(RuntimeProbeError::InvalidHttp);
  return out;
}

ProbeResult<std::string> decode_chunked_body(std::string_view body) {
  constexpr auto bad = RuntimeProbeError::InvalidHttp;
  std::string out;
  size_t pos = 0;
  for (;;) {
    if (body.size() - pos < 2) return std::unexpected(bad);
    size_t eol = body.find("\r\n", pos);
    if (eol == std::string_view::npos) return std::unexpected(bad);
    std::string_view line = body.substr(pos, eol - pos);
    if (!utf8::is_valid(line)) return std::unexpected(bad);
    if (size_t semi = line.find(';'); semi != std::string_view::npos) line = line.substr(0, semi);
    line = utf8::trim_whitespace(line);
    if (!line.empty() && line.front() == '+') line.remove_prefix(1);
    if (line.empty()) return std::unexpected(bad);
    uint64_t size = 0;
    auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), size, 16);
    if (ec != std::errc() || end != line.data() + line.size()) return std::unexpected(bad);
    if (size == 0) return out;
    size_t data = eol + 2;
    uint64_t left = body.size() - data;
    if (left < 2 || size > left - 2) return std::unexpected(bad);
    out.append(body.substr(data, static_cast<size_t>(size)));
    pos = data + static_cast<size_t>(size) + 2;
  }
}

}  // namespace zv::services::ai_runtime
