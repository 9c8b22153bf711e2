#include "services/privacy_filter_sidecar/ipc.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "lib/fs_util.h"

namespace zv::services::privacy_filter_sidecar::ipc {

namespace {
constexpr uint32_t kMaxReply = 16u * 1024u * 1024u;
using Clock = std::chrono::steady_clock;

std::string duration_text(std::chrono::milliseconds d) {
  auto ms = d.count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + "s";
  return std::to_string(ms) + "ms";
}

Status wait_ready(int fd, short events, Clock::time_point deadline, std::chrono::milliseconds timeout) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return fail("timeout after " + duration_text(timeout));
    pollfd p{fd, events, 0};
    int rc = ::poll(&p, 1, static_cast<int>(left));
    if (rc > 0) return {};
    if (rc == 0) return fail("timeout after " + duration_text(timeout));
    if (errno != EINTR) return fail(fsx::os_error(errno));
  }
}

Status send_all(int fd, const std::string& data, Clock::time_point deadline, std::chrono::milliseconds timeout) {
  size_t off = 0;
  while (off < data.size()) {
    if (auto st = wait_ready(fd, POLLOUT, deadline, timeout); !st) return st;
    ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return fail(fsx::os_error(errno));
    }
    off += static_cast<size_t>(n);
  }
  return {};
}

Status recv_exact(int fd, char* buf, size_t len, Clock::time_point deadline, std::chrono::milliseconds timeout) {
  size_t off = 0;
  while (off < len) {
    if (auto st = wait_ready(fd, POLLIN, deadline, timeout); !st) return st;
    ssize_t n = ::recv(fd, buf + off, len - off, 0);
    if (n == 0) return fail("connection closed by sidecar");
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return fail(fsx::os_error(errno));
    }
    off += static_cast<size_t>(n);
  }
  return {};
}
}  // namespace

Result<Json> send_request_raw(uint16_t port, const Json& request, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail(fsx::os_error(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS) return fail(fsx::os_error(errno));
    if (auto st = wait_ready(fd, POLLOUT, deadline, timeout); !st) return fail(st.error());
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) return fail(fsx::os_error(err));
  }
  std::string body = dump_compact(request);
  uint32_t n = htonl(static_cast<uint32_t>(body.size()));
  std::string frame(reinterpret_cast<const char*>(&n), 4);
  frame += body;
  if (auto st = send_all(fd, frame, deadline, timeout); !st) return fail(st.error());
  char hdr[4];
  if (auto st = recv_exact(fd, hdr, 4, deadline, timeout); !st) return fail(st.error());
  uint32_t len;
  std::memcpy(&len, hdr, 4);
  len = ntohl(len);
  if (len == 0 || len > kMaxReply) return fail("invalid reply length " + std::to_string(len));
  std::string reply(len, '\0');
  if (auto st = recv_exact(fd, reply.data(), len, deadline, timeout); !st) return fail(st.error());
  Json j = parse_or_discarded(reply);
  if (j.is_discarded()) return fail("reply is not JSON");
  return j;
}

}  // namespace zv::services::privacy_filter_sidecar::ipc
