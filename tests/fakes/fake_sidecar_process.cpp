/*
 * Imitates a sidecar child without starting a process. A thread accepts loopback connections,
 * reads one length-prefixed JSON frame from each and logs it, while try_wait() and kill() answer
 * according to the chosen behaviour. The log's exited flag links the three: a request or a kill
 * may set it, and the exit check reads it.
 */
#include "fakes/fake_sidecar_process.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fakes/fake_runtime.h"

namespace zv::testing {

namespace {

// The 2 second limit applies to each read, so a stalled client cannot keep the thread from being
// joined.
bool read_exact(int fd, char* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 2000) <= 0) return false;
    ssize_t r = ::read(fd, buf + got, n - got);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

void write_frame(int fd, const std::string& body) {
  // The length goes out big-endian: the 13-byte body {"type":"ok"} is preceded by 00 00 00 0d.
  uint32_t len = htonl(static_cast<uint32_t>(body.size()));
  std::string frame(reinterpret_cast<const char*>(&len), 4);
  frame += body;
  (void)!::write(fd, frame.data(), frame.size());
}

}  // namespace

FakeSidecarProcess::FakeSidecarProcess(ChildBehaviour behaviour, std::shared_ptr<FakeChildLog> log)
    : behaviour_(behaviour), log_(std::move(log)) {
  if (behaviour_ == ChildBehaviour::AlreadyExited) {
    log_->exited = true;
    // listen_fd_ stays -1 and server_ is never started here, which is why the destructor checks
    // both.
    port_ = unused_port();
    return;
  }
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listen_fd_, 4);
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  server_ = std::thread([this] { serve(); });
}

FakeSidecarProcess::~FakeSidecarProcess() {
  stop_ = true;
  if (server_.joinable()) server_.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
  // Set after the join, so whoever sees it true knows that no more requests will be logged.
  log_->dropped = true;
}

void FakeSidecarProcess::serve() {
  // A request the stop already sent may still wait in the backlog when the owner drops us: once stopping,
  // take what is queued without waiting and only then leave, so the log never misses a sent request.
  for (;;) {
    // Read before the poll, so an empty queue ends the loop only if stopping had already begun
    // when the queue was checked.
    bool stopping = stop_;
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, stopping ? 0 : 20) <= 0) {
      if (stopping) break;
      continue;
    }
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    char head[4];
    if (read_exact(fd, head, 4)) {
      uint32_t n;
      std::memcpy(&n, head, 4);
      std::string body(ntohl(n), '\0');
      if (read_exact(fd, body.data(), body.size())) {
        {
          std::lock_guard lock(log_->mu);
          log_->requests.push_back(parse_or_discarded(body));
        }
        if (behaviour_ == ChildBehaviour::ExitsOnRequest) {
          // Other behaviours log the request too, but close the connection without a reply.
          write_frame(fd, R"({"type":"ok"})");
          log_->exited = true;
        }
      }
    }
    ::close(fd);
  }
}

Result<std::optional<int>> FakeSidecarProcess::try_wait() {
  // The scripted failures take precedence over exited.
  if (behaviour_ == ChildBehaviour::TryWaitFails ||
      (behaviour_ == ChildBehaviour::TryWaitFailsAfterKill && log_->kills > 0)) {
    return fail("No child processes (os error 10)");
  }
  if (log_->exited) return std::optional<int>(0);
  return std::optional<int>{};
}

Status FakeSidecarProcess::kill() {
  ++log_->kills;
  // For the other behaviours a kill is only counted.
  if (behaviour_ == ChildBehaviour::IgnoresRequest) log_->exited = true;
  return {};
}

Result<int> FakeSidecarProcess::wait() {
  // Nothing in the stop may block on this without a bound.
  return fail("unbounded wait");
}

}  // namespace zv::testing
