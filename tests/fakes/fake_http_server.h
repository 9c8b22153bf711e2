/*
 * Listens on a loopback TCP port and lets a callback answer each parsed request with raw bytes.
 * One thread accepts connections and starts a worker thread for each, which parses the request,
 * stores a copy, runs the callback and then closes the socket. Callbacks for different connections
 * can run at the same time, so state they share needs its own guard. The stop flag is polled by
 * every waiting loop, and destruction sets it, then joins all threads, so a callback that never
 * returns blocks the destructor.
 */
#pragma once
// A scripted HTTP/1.1 server on 127.0.0.1 for provider fakes. Each accepted
// connection reads one request (head and Content-Length body), records it,
// and hands it to the script, which writes whatever bytes it wants (statuses,
// headers, chunked or SSE bodies split anywhere), may pause or hold the
// connection open, and returns to close it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace zv::testing {

struct HttpRequest {
  std::string method;
  std::string target;                                         // path and query
  std::vector<std::pair<std::string, std::string>> headers;  // in order, as sent
  std::string body;

  // First header of that name (case-insensitive), or "" when absent.
  std::string header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
      if (k.size() == name.size() &&
          std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
        return v;
    }
    return "";
  }
};

class HttpConnection {
 public:
  HttpConnection(int fd, const std::atomic<bool>& stopping) : fd_(fd), stopping_(stopping) {}

  // Sends bytes as they are; false once the peer has gone.
  bool write(std::string_view bytes) {
    while (!bytes.empty()) {
      // The kernel may take only part of the bytes, so the loop sends what remains. MSG_NOSIGNAL
      // turns a closed peer into an error return instead of a SIGPIPE that would end the test
      // process.
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // A whole response with Content-Length.
  bool respond(int status, std::string_view body = "", std::vector<std::pair<std::string, std::string>> headers = {}) {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " Status\r\n";
    for (const auto& [k, v] : headers) out += k + ": " + v + "\r\n";
    // The length is added here, so `headers` should not carry a Content-Length of its own.
    out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    out += body;
    return write(out);
  }

  // Waits up to `ms`, returning early when the server stops or the peer
  // closes the connection.
  void hold(int ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!stopping_.load() && std::chrono::steady_clock::now() < until) {
      // Waiting in slices of 20 ms lets the loop notice the stop flag long before a large `ms`
      // runs out.
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) {
        char c;
        // A zero-byte result means the peer closed its side. MSG_PEEK leaves any real data unread
        // in the socket.
        if (::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0) return;
      }
    }
  }

 private:
  int fd_;
  const std::atomic<bool>& stopping_;
};

class FakeHttpServer {
 public:
  using Script = std::function<void(const HttpRequest&, HttpConnection&)>;

  explicit FakeHttpServer(Script script) : script_(std::move(script)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 has the kernel pick a free port, which getsockname reads back below, so servers in
    // parallel tests don't collide.
    addr.sin_port = 0;
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_fd_, 64);
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, once the socket and port are set, because the new thread uses the listening
    // socket at once.
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~FakeHttpServer() {
    stopping_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    // With the acceptor joined first, no worker can be added after the list is taken below.
    acceptor_.join();
    ::close(listen_fd_);
    std::vector<std::thread> workers;
    {
      std::lock_guard lock(mu_);
      // The threads are joined outside the lock, since a worker still recording its request needs
      // `mu_` and would otherwise deadlock with this join.
      workers.swap(workers_);
    }
    for (auto& t : workers) t.join();
  }

  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  int port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  std::vector<HttpRequest> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

  // Connections accepted, whether or not a request came on them (a TLS
  // client's handshake never makes one here).
  int connections() const { return connections_.load(); }

 private:
  void accept_loop() {
    while (!stopping_) {
      pollfd p{listen_fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++connections_;
      std::lock_guard lock(mu_);
      workers_.emplace_back([this, fd] { serve(fd); });
    }
  }

  void serve(int fd) {
    HttpRequest req;
    if (read_request(fd, req)) {
      {
        std::lock_guard lock(mu_);
        // Recorded before the script runs, so a client that has seen a reply will find its request
        // in requests().
        requests_.push_back(req);
      }
      HttpConnection conn(fd, stopping_);
      script_(req, conn);
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
  }

  bool read_request(int fd, HttpRequest& req) {
    std::string buf;
    char chunk[4096];
    std::size_t head_end;
    // A read may end anywhere, even inside the blank line, so the whole buffer is searched again
    // after each one.
    while ((head_end = buf.find("\r\n\r\n")) == std::string::npos) {
      if (!wait_readable(fd)) return false;
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      buf.append(chunk, static_cast<size_t>(n));
    }
    std::string head = buf.substr(0, head_end);
    // Body bytes that arrived along with the head are kept as the start of the body.
    std::string rest = buf.substr(head_end + 4);
    std::size_t line_end = head.find("\r\n");
    std::string first = head.substr(0, line_end);
    // For "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the 6 characters from
    // index 4, "/a?b=1".
    auto sp1 = first.find(' '), sp2 = first.rfind(' ');
    req.method = first.substr(0, sp1);
    req.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
    std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
      std::size_t e = head.find("\r\n", pos);
      // The last header line has no line break, as the head was cut just before the blank line.
      if (e == std::string::npos) e = head.size();
      std::string line = head.substr(pos, e - pos);
      auto colon = line.find(':');
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      req.headers.emplace_back(line.substr(0, colon), value);
      pos = e + 2;
    }
    // Without a Content-Length the body counts as empty; chunked request bodies are not decoded.
    std::size_t length = 0;
    if (auto cl = req.header("Content-Length"); !cl.empty()) length = std::stoul(cl);
    while (rest.size() < length) {
      if (!wait_readable(fd)) return false;
      ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      rest.append(chunk, static_cast<size_t>(n));
    }
    req.body = rest.substr(0, length);
    return true;
  }

  bool wait_readable(int fd) {
    while (!stopping_) {
      // The 50 ms limit brings the loop back to the stop flag, so an idle client cannot hold up
      // destruction.
      pollfd p{fd, POLLIN, 0};
      int r = ::poll(&p, 1, 50);
      if (r > 0) return true;
      if (r < 0) return false;
    }
    return false;
  }

  Script script_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::thread acceptor_;
  // Guards `workers_` and `requests_`; mutable so that the const requests() can lock it.
  mutable std::mutex mu_;
  std::vector<std::thread> workers_;
  std::vector<HttpRequest> requests_;
};

}  // namespace zv::testing
