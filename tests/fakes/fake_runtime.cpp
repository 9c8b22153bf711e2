/*
 * Plays scripted HTTP replies over loopback sockets. One thread polls for connections and gives
 * each its own thread, which reads a request, asks the handler for a Script, records the request
 * and then performs the script's steps on the socket. Building a Script only queues steps; nothing
 * is sent until a connection plays them. mu_ guards the recorded requests and the list of
 * connection threads, and the waiting loops poll stopping_ so that stop() can join every thread.
 */
#include "fakes/fake_runtime.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>

#include "fakes/wait.h"

namespace zv::testing {

Script& Script::write(std::string bytes) {
  steps_.push_back({Step::Write, std::move(bytes), 0});
  return *this;
}
Script& Script::sleep(int ms) {
  steps_.push_back({Step::Sleep, {}, ms});
  return *this;
}
// `piece` must be above zero, or the loop never advances. Five bytes with piece 2 and ms 10 become
// write 2, sleep, write 2, sleep, write 1.
Script& Script::drip(const std::string& bytes, size_t piece, int ms) {
  for (size_t i = 0; i < bytes.size(); i += piece) {
    if (i > 0 && ms > 0) sleep(ms);
    write(bytes.substr(i, piece));
  }
  return *this;
}
Script& Script::hold() {
  steps_.push_back({Step::Hold, {}, 0});
  return *this;
}

Script Script::http(int status, const std::string& body, const std::string& content_type) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Status") +
                     "\r\nContent-Type: " + content_type + "\r\nContent-Length: " + std::to_string(body.size()) +
                     "\r\nConnection: close\r\n\r\n";
  return Script().write(head + body);
}

Script Script::raw(std::string bytes) { return Script().write(std::move(bytes)); }

std::string ndjson_head(int status) {
  return "HTTP/1.1 " + std::to_string(status) +
         " OK\r\nContent-Type: application/x-ndjson\r\nTransfer-Encoding: chunked\r\n\r\n";
}

// The size line is bare hexadecimal, so 26 bytes are announced as "1a". Empty data would produce
// the same bytes as kLastChunk and end the body.
std::string chunk(std::string_view data) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return std::string(size) + std::string(data) + "\r\n";
}

Script ndjson_stream(const std::string& body, size_t piece, int ms, bool close_early) {
  Script s;
  s.write(ndjson_head());
  for (size_t i = 0; i < body.size(); i += piece) {
    if (i > 0 && ms > 0) s.sleep(ms);
    s.write(chunk(std::string_view(body).substr(i, piece)));
  }
  // Without the zero-size chunk the client sees the connection close inside an unfinished chunked
  // body.
  if (!close_early) s.write(kLastChunk);
  return s;
}

FakeRuntimeServer::FakeRuntimeServer(std::map<std::string, Script> routes)
    : FakeRuntimeServer([routes = std::move(routes)](const RecordedRequest& r) {
        // The path is compared as it stood in the request line, query string included: "GET
        // /a?x=1" does not match a route "GET /a".
        auto it = routes.find(r.method + " " + r.path);
        if (it == routes.end()) return Script::http(404, "404 page not found", "text/plain");
        return it->second;
      }) {}

FakeRuntimeServer::FakeRuntimeServer(Handler handler) : handler_(std::move(handler)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 makes the kernel pick a free port, which getsockname reads back below.
  addr.sin_port = 0;
  ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listen_fd_, 64);
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Started in the constructor body, when all members exist, including mu_ and connections_, which
  // are declared after acceptor_.
  acceptor_ = std::thread([this] { accept_loop(); });
}

FakeRuntimeServer::~FakeRuntimeServer() { stop(); }

void FakeRuntimeServer::stop() {
  // Only the first call does the work, so the destructor may follow an explicit stop() without
  // closing the descriptor twice.
  if (stopping_.exchange(true)) return;
  ::shutdown(listen_fd_, SHUT_RDWR);
  // Joined before the descriptor is closed, so the loop cannot poll a reused number, and before
  // the connection threads are collected, so none can be added afterwards.
  if (acceptor_.joinable()) acceptor_.join();
  ::close(listen_fd_);
  // Swapped out under the lock but joined without it: a connection thread takes mu_ to record its
  // request, and joining while holding it could deadlock.
  std::vector<std::thread> conns;
  {
    std::lock_guard lock(mu_);
    conns.swap(connections_);
  }
  for (auto& t : conns) t.join();
}

std::vector<RecordedRequest> FakeRuntimeServer::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

// `n` is a total since the server started, as recorded requests are never cleared.
bool FakeRuntimeServer::wait_for_requests(size_t n, int ms) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return requests_.size() >= n; });
}

bool FakeRuntimeServer::wait_finished(size_t n, int ms) const {
  return eventually([&] { return finished_.load() >= n; }, std::chrono::milliseconds(ms));
}

void FakeRuntimeServer::accept_loop() {
  for (;;) {
    pollfd pfd{listen_fd_, POLLIN, 0};
    // The 50 ms limit lets the loop notice stopping_ while no client connects.
    int r = ::poll(&pfd, 1, 50);
    if (stopping_.load()) return;
    if (r <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mu_);
    connections_.emplace_back([this, fd] { serve(fd); });
  }
}

namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Reads until `pred` holds on the buffer, the peer closes or the server stops.
template <class Pred>
bool read_until(int fd, std::string& buf, const std::atomic<bool>& stopping, Pred pred) {
  char tmp[65536];
  // The predicate is tested before any read, so a body that arrived together with its head needs
  // no further wait.
  while (!pred(buf)) {
    pollfd pfd{fd, POLLIN, 0};
    int r = ::poll(&pfd, 1, 50);
    if (stopping.load()) return false;
    if (r <= 0) continue;
    ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf.append(tmp, static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

void FakeRuntimeServer::serve(int fd) {
  std::string buf;
  RecordedRequest req;
  bool got = read_until(fd, buf, stopping_, [](const std::string& b) { return b.find("\r\n\r\n") != std::string::npos; });
  if (got) {
    size_t head_end = buf.find("\r\n\r\n");
    std::string head = buf.substr(0, head_end);
    size_t line_end = head.find("\r\n");
    std::string request_line = head.substr(0, line_end);
    // The path lies between the first and last space: in "GET /x HTTP/1.1" these are at 3 and 6,
    // giving two characters from position 4.
    size_t sp1 = request_line.find(' '), sp2 = request_line.rfind(' ');
    req.method = request_line.substr(0, sp1);
    req.path = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
      size_t e = head.find("\r\n", pos);
      if (e == std::string::npos) e = head.size();
      std::string line = head.substr(pos, e - pos);
      size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        // Lower-cased names make the content-length lookup below independent of case; a repeated
        // header keeps its last value.
        req.headers[lower(line.substr(0, colon))] = value;
      }
      pos = e + 2;
    }
    size_t length = 0;
    if (auto it = req.headers.find("content-length"); it != req.headers.end()) length = std::stoul(it->second);
    // The 4 is the blank line's "\r\n\r\n". The result is ignored, so a client that closes early
    // still reaches the handler with the shorter body.
    read_until(fd, buf, stopping_, [&](const std::string& b) { return b.size() >= head_end + 4 + length; });
    req.body = buf.substr(std::min(buf.size(), head_end + 4), length);
    req.raw = buf;
    // Runs without the lock and before the request is recorded, so a handler may call requests()
    // but will not find its own request there. Handlers of different connections can run at the
    // same time.
    Script script = handler_(req);
    {
      std::lock_guard lock(mu_);
      requests_.push_back(req);
    }
    cv_.notify_all();
    for (const auto& step : script.steps()) {
      if (stopping_.load()) break;
      bool ok = true;
      switch (step.kind) {
        case Script::Step::Write: {
          size_t sent = 0;
          while (sent < step.bytes.size()) {
            // send may take only part of the bytes, hence the loop; MSG_NOSIGNAL turns a departed
            // client into an error instead of a SIGPIPE.
            ssize_t n = ::send(fd, step.bytes.data() + sent, step.bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
              ok = false;
              break;
            }
            sent += static_cast<size_t>(n);
          }
          break;
        }
        case Script::Step::Sleep: {
          auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(step.ms);
          while (std::chrono::steady_clock::now() < until && !stopping_.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(step.ms, 10)));
          break;
        }
        case Script::Step::Hold: {
          // The predicate never holds, so this ends only when the client closes, the read fails or
          // the server stops. Steps queued after a hold are not played.
          std::string sink;
          read_until(fd, sink, stopping_, [](const std::string&) { return false; });
          ok = false;
          break;
        }
      }
      if (!ok) break;
    }
  }
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
  // Raised after the close, and also for connections that never sent a full head, so it can exceed
  // the number of recorded requests.
  finished_.fetch_add(1);
}

// Binding alone makes the kernel assign a port; as listen is never called, connections to it are
// not accepted.
uint16_t unused_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace zv::testing
