/*
 * Carries one request to the sidecar and its reply back over a non-blocking loopback socket. One
 * deadline is fixed at the start, and connecting, sending and receiving all wait against it, so
 * time spent in one step is lost to the later ones. The helpers report a StepError, which the raw
 * exchange turns into either the timeout text or the failing step's prefix and error. The typed
 * call runs the raw exchange and then reads its JSON as a response.
 */
#include "services/privacy_filter_sidecar/ipc.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/fs_util.h"
#include "base/json_members.h"

namespace zv::services::privacy_filter_sidecar::ipc {

namespace {
using Clock = std::chrono::steady_clock;

// Why one step failed: the exchange's deadline passed, or an error text.
struct StepError {
  // When set, `text` stays empty and the caller's step prefix is not used.
  bool timeout = false;
  std::string text;
};
using Step = std::expected<void, StepError>;

std::unexpected<StepError> os_fail(int err) { return std::unexpected(StepError{false, fsx::os_error(err)}); }

// The time left is worked out again on each round, so interrupting signals cannot stretch the
// deadline. Less than a whole millisecond left counts as expired. A poll result above zero may
// also mean an error or a hang-up; the caller's next call on the socket brings that out.
Step wait_ready(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::unexpected(StepError{true, {}});
    pollfd p{fd, events, 0};
    int rc = ::poll(&p, 1, static_cast<int>(left));
    if (rc > 0) return {};
    if (rc == 0) return std::unexpected(StepError{true, {}});
    if (errno != EINTR) return os_fail(errno);
  }
}

Step send_all(int fd, const char* data, size_t len, Clock::time_point deadline) {
  size_t off = 0;
  while (off < len) {
    if (auto st = wait_ready(fd, POLLOUT, deadline); !st) return st;
    // MSG_NOSIGNAL makes a closed peer show up as an EPIPE error; otherwise SIGPIPE would by
    // default end the whole app. The call may take only part of the data, hence the loop over
    // `off`.
    ssize_t n = ::send(fd, data + off, len - off, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return os_fail(errno);
    }
    if (n == 0) return std::unexpected(StepError{false, "write zero"});
    off += static_cast<size_t>(n);
  }
  return {};
}

Step recv_exact(int fd, char* buf, size_t len, Clock::time_point deadline) {
  size_t off = 0;
  while (off < len) {
    if (auto st = wait_ready(fd, POLLIN, deadline); !st) return st;
    ssize_t n = ::recv(fd, buf + off, len - off, 0);
    // The size asked for is above zero here, so 0 means that the peer closed before the message
    // was complete. A `len` of 0 never enters the loop and succeeds.
    if (n == 0) return std::unexpected(StepError{false, "early eof"});
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return os_fail(errno);
    }
    off += static_cast<size_t>(n);
  }
  return {};
}

// Closes the socket on every return path. A copy would close the same descriptor twice, so keep it
// a single local.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::string duration_text(std::chrono::milliseconds d) {
  auto ms = d.count();
  // 2000 ms gives "2s", 1500 ms gives "1500ms".
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + "s";
  return std::to_string(ms) + "ms";
}

Result<Json> send_request_raw(uint16_t port, const Json& request, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  const std::string timeout_text = "timeout after " + duration_text(timeout);
  auto step_fail = [&](const char* prefix, const StepError& e) -> std::unexpected<std::string> {
    if (e.timeout) return fail(timeout_text);
    return fail(std::string(prefix) + e.text);
  };

  // Non-blocking from the start, so that connect also falls under the deadline; close-on-exec
  // keeps the socket out of programs the app starts.
  Fd sock{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
  if (sock.fd < 0) return fail("connect: " + fsx::os_error(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(sock.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS) return fail("connect: " + fsx::os_error(errno));
    // Writable only means that the attempt has ended. Whether it succeeded is read from SO_ERROR
    // below.
    if (auto st = wait_ready(sock.fd, POLLOUT, deadline); !st) return step_fail("connect: ", st.error());
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(sock.fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) return fail("connect: " + fsx::os_error(err));
  }

  std::string body;
  try {
    body = dump_compact(request);
  } catch (const std::exception& e) {
    return fail(std::string("serialize: ") + e.what());
  }
  // The length prefix has 32 bits; a larger size would be cut and the peer would misjudge where
  // the body ends.
  if (body.size() > UINT32_MAX) return fail("serialize: request of " + std::to_string(body.size()) + " bytes is too large");
  uint32_t be_len = htonl(static_cast<uint32_t>(body.size()));
  if (auto st = send_all(sock.fd, reinterpret_cast<const char*>(&be_len), 4, deadline); !st)
    return step_fail("write len: ", st.error());
  if (auto st = send_all(sock.fd, body.data(), body.size(), deadline); !st) return step_fail("write body: ", st.error());

  // Success here says that the request was handed to the socket, not that the sidecar has stopped.
  if (is_shutdown(request)) {
    Json fixed = Json::object();
    fixed["type"] = "health_check_response";
    fixed["request_id"] = "shutdown";
    fixed["status"] = "ok";
    fixed["loaded_models"] = Json::array();
    return fixed;
  }

  char head[4];
  if (auto st = recv_exact(sock.fd, head, 4, deadline); !st) return step_fail("read len: ", st.error());
  uint32_t len;
  std::memcpy(&len, head, 4);
  len = ntohl(len);
  // Checked before the buffer is allocated. Exactly 16777216 bytes still pass.
  if (len > kMaxReplyBytes) return fail("response too large: " + std::to_string(len) + " bytes");
  std::string reply(len, '\0');
  if (auto st = recv_exact(sock.fd, reply.data(), len, deadline); !st) return step_fail("read body: ", st.error());
  // Nesting is checked on the raw text, before the parser sees it.
  if (nested_too_deep(reply)) return fail("deserialize: " + std::string(kTooDeepMessage));
  auto read = read_json(reply);
  if (!read.error.empty()) return fail("deserialize: " + read.error);
  // A member of a local is not moved implicitly on return, so without std::move the whole reply
  // would be copied.
  return std::move(read.value);
}

// Valid JSON that does not form a response fails with the same "deserialize: " prefix as malformed
// JSON.
Result<SidecarResponse> send_request(uint16_t port, const SidecarRequest& request, std::chrono::milliseconds timeout) {
  ZV_TRY(raw, send_request_raw(port, request, timeout));
  auto reply = response_from_json(raw);
  if (!reply) return fail("deserialize: " + reply.error());
  return reply;
}

}  // namespace zv::services::privacy_filter_sidecar::ipc
