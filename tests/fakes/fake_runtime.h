#pragma once
// A scripted stand-in for the local model runtime: an HTTP server on an
// ephemeral loopback port that records every request it gets and answers
// each with a script of raw writes, pauses and closes, so replies can be
// split at any byte, dripped slowly, cut short or held open.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zv::testing {

struct RecordedRequest {
  std::string raw;  // every byte received, head and body
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
};

class Script {
 public:
  struct Step {
    enum Kind { Write, Sleep, Hold } kind;
    std::string bytes;
    int ms = 0;
  };

  Script& write(std::string bytes);
  Script& sleep(int ms);
  // Writes `bytes` in pieces of `piece` bytes with `ms` between them.
  Script& drip(const std::string& bytes, size_t piece, int ms);
  // Keeps the connection open until the client closes it or the server stops.
  Script& hold();

  // A whole reply with Content-Length and Connection: close.
  static Script http(int status, const std::string& body, const std::string& content_type = "application/json");
  // Raw bytes, then close.
  static Script raw(std::string bytes);

  const std::vector<Step>& steps() const { return steps_; }

 private:
  std::vector<Step> steps_;
};

// The head of a chunked 200 NDJSON reply, and helpers for its chunks.
std::string ndjson_head(int status = 200);
std::string chunk(std::string_view data);
inline constexpr const char* kLastChunk = "0\r\n\r\n";

// An NDJSON stream: the head, then `body` cut into chunks of `piece` bytes
// (every byte boundary is a possible cut), then the last chunk unless
// `close_early`, with `ms` between chunks.
Script ndjson_stream(const std::string& body, size_t piece = 1 << 16, int ms = 0, bool close_early = false);

class FakeRuntimeServer {
 public:
  using Handler = std::function<Script(const RecordedRequest&)>;

  explicit FakeRuntimeServer(Handler handler);
  // Routes by "METHOD /path"; unknown routes get a 404.
  explicit FakeRuntimeServer(std::map<std::string, Script> routes);
  ~FakeRuntimeServer();
  FakeRuntimeServer(const FakeRuntimeServer&) = delete;
  FakeRuntimeServer& operator=(const FakeRuntimeServer&) = delete;

  uint16_t port() const { return port_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  std::vector<RecordedRequest> requests() const;
  // Waits until `n` requests have arrived (or `ms` passed).
  bool wait_for_requests(size_t n, int ms = 5000) const;
  // Connections whose script has ended (including held ones the client left).
  size_t finished_connections() const { return finished_.load(); }
  bool wait_finished(size_t n, int ms = 5000) const;

  void stop();

 private:
  void accept_loop();
  void serve(int fd);

  Handler handler_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<size_t> finished_{0};
  std::thread acceptor_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<RecordedRequest> requests_;
  std::vector<std::thread> connections_;
};

// A free loopback port nothing listens on (bound once, then released).
uint16_t unused_port();

}  // namespace zv::testing
