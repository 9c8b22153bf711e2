/*
 * Performs one HTTP exchange with a model runtime on the loopback address and gives back the reply
 * body or an error case. An exchange starts its deadline, opens a nonblocking socket, connects,
 * sends, and reads until the peer closes. The waits in between go through that one deadline
 * object, which bounds the call and lets a stop interrupt it. Parsing starts only once the peer
 * has closed, which is why the request builders ask for `Connection: close`.
 */
#include "services/ai_runtime/client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>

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

using Clock = std::chrono::steady_clock;

std::string host_header() { return std::string("Host: ") + kRuntimeAddress + ":" + std::to_string(kRuntimePort); }

// Sole owner of a descriptor, closed at scope exit; a negative value means there is nothing to
// close. Copying is deleted because two owners would close the same number twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The exchange's clock and its stop: every wait on the socket is cut to what
// is left of the whole, and a stop wakes it at once.
class Deadline {
 public:
  Deadline(uint32_t total_ms, CancelSignal* stop)
      : deadline_(Clock::now() + std::chrono::milliseconds(total_ms)),
        stop_(stop),
        wake_(stop ? ::eventfd(0, EFD_CLOEXEC) : -1) {
    if (stop_ && wake_.get() >= 0) {
      // Writing to the eventfd makes a poll in progress return. The lambda holds only the
      // descriptor number, so it must be unregistered before that descriptor closes.
      stop_->set_waker([fd = wake_.get()] {
        uint64_t one = 1;
        (void)!::write(fd, &one, sizeof one);
      });
    }
  }
  ~Deadline() {
    // Members are destroyed after this body, so the waker is gone before `wake_` closes and cannot
    // write to a reused descriptor number.
    if (stop_ && wake_.get() >= 0) stop_->clear_waker();
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;

  // With a stop but no eventfd, a running poll could not be woken, so the exchange is refused.
  // Without a stop no eventfd is needed.
  bool usable() const { return !stop_ || wake_.get() >= 0; }

  // Waits until `fd` is ready for `events`: Timeout once `cap_ms` (0: no cap
  // of its own) or the whole exchange's time has passed, or on a stop.
  std::expected<void, RuntimeProbeError> wait(int fd, short events, uint32_t cap_ms) const {
    const auto until = cap_ms > 0 ? std::min(deadline_, Clock::now() + std::chrono::milliseconds(cap_ms)) : deadline_;
    for (;;) {
      // Tested on each pass, so a stop set before the wait began counts too. The eventfd is not
      // drained, so it stays readable after a wake.
      if (stop_ && stop_->cancelled()) return std::unexpected(RuntimeProbeError::Timeout);
      // Rounds up: 0.4 ms left becomes a 1 ms poll, where truncation would give 0 and end the wait
      // early.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
      if (left <= 0) return std::unexpected(RuntimeProbeError::Timeout);
      pollfd pfds[2] = {{fd, events, 0}, {wake_.get(), POLLIN, 0}};
      // One poll lasts at most 60 s, which also keeps the value within `int`. With 120000 ms left,
      // the first poll runs out, the loop recomputes the rest and polls again.
      int ready = ::poll(pfds, wake_.get() >= 0 ? 2 : 1, static_cast<int>(std::min<long long>(left, 60000)));
      if (ready < 0 && errno != EINTR) return std::unexpected(RuntimeProbeError::Io);
      // Error and hang-up flags count as ready too; the caller's next socket call then finds out
      // what happened.
      if (ready > 0 && pfds[0].revents != 0) return {};
    }
  }

 private:
  Clock::time_point deadline_;
  CancelSignal* stop_;
  Fd wake_;
};

std::expected<void, RuntimeProbeError> connect_within(int fd, uint16_t port, const Deadline& deadline) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  ::inet_pton(AF_INET, kRuntimeAddress, &addr.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return {};
  if (errno == ECONNREFUSED) return std::unexpected(RuntimeProbeError::ConnectionRefused);
  if (errno != EINPROGRESS) return std::unexpected(RuntimeProbeError::Io);
  // `EINPROGRESS` is the usual result on a nonblocking socket. Becoming writable only means that
  // the attempt has ended, so `SO_ERROR` must be read afterwards to tell success from failure.
  ZV_TRY(deadline.wait(fd, POLLOUT, kConnectTimeoutMs));
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0) return std::unexpected(RuntimeProbeError::Io);
  if (err == ECONNREFUSED) return std::unexpected(RuntimeProbeError::ConnectionRefused);
  if (err == ETIMEDOUT) return std::unexpected(RuntimeProbeError::Timeout);
  if (err != 0) return std::unexpected(RuntimeProbeError::Io);
  return {};
}

std::expected<void, RuntimeProbeError> send_all(int fd, std::string_view request, const Deadline& deadline) {
  size_t sent = 0;
  while (sent < request.size()) {
    // May take only part of the request, so `sent` marks where the next call resumes.
    // `MSG_NOSIGNAL` turns a closed peer into an error return instead of a SIGPIPE that could end
    // the process.
    ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The send buffer is full; cap 0 leaves only the deadline of the whole exchange.
      ZV_TRY(deadline.wait(fd, POLLOUT, 0));
      continue;
    }
    if (n <= 0) return std::unexpected(RuntimeProbeError::Io);
    sent += static_cast<size_t>(n);
  }
  return {};
}

// Reads until the peer closes, each wait at most `read_timeout_ms`.
ProbeResult<std::string> read_all(int fd, uint32_t read_timeout_ms, const Deadline& deadline) {
  std::string reply;
  char buf[kReadChunk];
  for (;;) {
    ZV_TRY(deadline.wait(fd, POLLIN, read_timeout_ms));
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n == 0) return reply;
    if (n < 0) {
      // Readiness can be reported with nothing to read, so wait again.
      if (errno == EAGAIN || errno == EWOULDBLOCK) continue;
      if (errno == ETIMEDOUT) return std::unexpected(RuntimeProbeError::Timeout);
      return std::unexpected(RuntimeProbeError::Io);
    }
    reply.append(buf, static_cast<size_t>(n));
    // The head and any chunk framing count towards the cap. It is tested after the append, so the
    // buffer can pass it by up to one read before the reply is refused.
    if (reply.size() > kReplyCap) return std::unexpected(RuntimeProbeError::InvalidHttp);
  }
}

}  // namespace

// `path` goes in as it is, so it must already be a valid request target.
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

ProbeResult<std::string> request_localhost_raw_with_timeout(std::string_view request, ExchangeLimits limits,
                                                            const Endpoint& endpoint, CancelSignal* stop) {
  // A zero limit would mean a call without an end; refuse it.
  if (limits.read_timeout_ms == 0 || limits.total_ms == 0) return std::unexpected(RuntimeProbeError::Io);
  // The clock starts before the socket exists, so connecting, sending and reading share
  // `total_ms`.
  const Deadline deadline(limits.total_ms, stop);
  if (!deadline.usable()) return std::unexpected(RuntimeProbeError::Io);
  Fd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (sock.get() < 0) return std::unexpected(RuntimeProbeError::Io);
  ZV_TRY(connect_within(sock.get(), endpoint.port, deadline));
  ZV_TRY(send_all(sock.get(), request, deadline));
  ZV_TRY(reply, read_all(sock.get(), limits.read_timeout_ms, deadline));
  return parse_reply(reply);
}

ProbeResult<std::string> request_localhost_with_body(std::string_view body, ExchangeLimits limits,
                                                     const Endpoint& endpoint) {
  return request_localhost_raw_with_timeout(build_generate_post(body), limits, endpoint);
}

ProbeResult<std::string> parse_reply(std::string_view reply) {
  if (reply.size() < 4) return std::unexpected(RuntimeProbeError::InvalidHttp);
  size_t sep = reply.find("\r\n\r\n");
  if (sep == std::string_view::npos) return std::unexpected(RuntimeProbeError::InvalidHttp);
  // `head` is a separate string, so it can be lowercased in place below while `body` still views
  // the reply.
  std::string head = utf8::decode_lossy(reply.substr(0, sep));
  std::string_view body = reply.substr(sep + 4);
  if (!head.starts_with("HTTP/1.1 200") && !head.starts_with("HTTP/1.0 200"))
    return std::unexpected(RuntimeProbeError::InvalidHttp);
  // Comes after the status test, whose literals are uppercase. Header names are case-insensitive,
  // so the search below needs one case.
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
  // Tested after the chunks are joined, because a chunk boundary may split a multi-byte character.
  if (!utf8::is_valid(out)) return std::unexpected(RuntimeProbeError::InvalidHttp);
  return out;
}

ProbeResult<std::string> decode_chunked_body(std::string_view body) {
  constexpr auto bad = RuntimeProbeError::InvalidHttp;
  std::string out;
  size_t pos = 0;
  for (;;) {
    // The size check below keeps `pos` within the body, so this subtraction cannot wrap. For "3",
    // CRLF, "abc", CRLF, "0", CRLF, the data starts at 3 and the next size line at 3 + 3 + 2 = 8.
    if (body.size() - pos < 2) return std::unexpected(bad);
    size_t eol = body.find("\r\n", pos);
    if (eol == std::string_view::npos) return std::unexpected(bad);
    std::string_view line = body.substr(pos, eol - pos);
    if (!utf8::is_valid(line)) return std::unexpected(bad);
    if (size_t semi = line.find(';'); semi != std::string_view::npos) line = line.substr(0, semi);
    line = utf8::trim_whitespace(line);
    // `from_chars` does not accept a leading plus, so one is dropped first.
    if (!line.empty() && line.front() == '+') line.remove_prefix(1);
    if (line.empty()) return std::unexpected(bad);
    uint64_t size = 0;
    auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), size, 16);
    // Leftover characters, as in "5x", and sizes beyond 64 bits are both refused.
    if (ec != std::errc() || end != line.data() + line.size()) return std::unexpected(bad);
    // Only a zero-size chunk ends the body with success; whatever follows it is ignored.
    if (size == 0) return out;
    size_t data = eol + 2;
    uint64_t left = body.size() - data;
    // Two bytes are kept for the CRLF after the data. Testing `left < 2` first keeps `left - 2`
    // from wrapping, and `size + 2` is avoided because a huge size could overflow it.
    if (left < 2 || size > left - 2) return std::unexpected(bad);
    out.append(body.substr(data, static_cast<size_t>(size)));
    pos = data + static_cast<size_t>(size) + 2;
  }
}

}  // namespace zv::services::ai_runtime
