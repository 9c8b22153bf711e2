// Stream line throughput: 100,000 one-token NDJSON lines from a loopback
// server through the gateway and the stream task to the event sink, against
// the floor of reading the same stream with `curl -N` into /dev/null. Both
// are timed on the wall clock ("/real_time"); each also shows the processor
// time of the whole exchange as "cpu_ms" (this process, the server's thread
// included, and curl's own process).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "app/headless_app.h"
#include "commands/inference/stream.h"
#include "lib/process_cpu.h"

namespace {

constexpr int kLines = 100000;

// The body is cut every 16,384 bytes without regard to line ends. A token line is 75 bytes, so the
// first chunk holds 218 whole lines (16,350 bytes) and the first 34 bytes of the next: a reader
// has to join lines across chunks.
std::string chunked_ndjson() {
  std::string body;
  for (int i = 0; i < kLines; ++i) body += R"({"model":"m1","message":{"role":"assistant","content":"tok"},"done":false})" "\n";
  body += R"({"done":true,"eval_count":100000})" "\n";
  std::string wire = "HTTP/1.1 200 OK\r\nContent-Type: application/x-ndjson\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (size_t i = 0; i < body.size(); i += 16384) {
    std::string part = body.substr(i, 16384);
    char size[32];
    // Chunk sizes go out in hexadecimal: a full chunk of 16,384 bytes is announced as "4000".
    std::snprintf(size, sizeof size, "%zx\r\n", part.size());
    wire += size + part + "\r\n";
  }
  return wire + "0\r\n\r\n";
}

// Serves /api/ps with nothing loaded and every other request with the stream.
class StreamServer {
 public:
  StreamServer() : reply_(chunked_ndjson()) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    // The address was bound with port 0, so the kernel picked a free one; it is read back here for
    // port() to hand out.
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Started last, since the loop uses the listening socket and the reply at once.
    thread_ = std::thread([this] { loop(); });
  }
  ~StreamServer() {
    // Set before the join, or the loop would not end. The socket is closed only after the join, so
    // the loop never polls a closed descriptor.
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  uint16_t port() const { return port_; }

 private:
  void loop() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The 50 ms limit brings an idle loop back to look at stop_.
      if (::poll(&p, 1, 50) <= 0) continue;
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      std::string req;
      char buf[65536];
      // Stays npos until the blank line ending the request's head has arrived.
      size_t need = std::string::npos;
      while (true) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        req.append(buf, static_cast<size_t>(n));
        size_t head = req.find("\r\n\r\n");
        if (head == std::string::npos) continue;
        if (need == std::string::npos) {
          // A match beyond the head belongs to the body and is ignored. With the head ending at
          // 100 and a length of 2, the request is whole at 100 + 4 + 2 = 106 bytes.
          size_t cl = req.find("Content-Length: ");
          need = head + 4 + (cl == std::string::npos || cl > head ? 0 : std::stoul(req.substr(cl + 16)));
        }
        // The request is read whole before the answer: closing a socket with unread input can
        // reset the connection and lose the end of the reply.
        if (req.size() >= need) break;
      }
      const std::string ps = "HTTP/1.1 200 OK\r\nContent-Length: 13\r\n\r\n{\"models\":[]}";
      const std::string& out = req.rfind("GET /api/ps", 0) == 0 ? ps : reply_;
      for (size_t sent = 0; sent < out.size();) {
        // One send may take only part of the reply, and MSG_NOSIGNAL turns a client that hung up
        // into an error instead of a SIGPIPE that would end the bench.
        ssize_t n = ::send(c, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      ::shutdown(c, SHUT_WR);
      ::close(c);
    }
  }
  std::string reply_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Made on the first call and shared by both benchmarks, so they read the same bytes.
StreamServer& server() {
  static StreamServer s;
  return s;
}

// Processor time a run took since `cpu0`, this process's and its children's.
void cpu_counter(benchmark::State& state, double cpu0) {
  const double cpu = zv::bench::process_and_children_cpu_seconds() - cpu0;
  state.counters["cpu_ms"] = benchmark::Counter(cpu * 1000, benchmark::Counter::kAvgIterations);
}

void BM_GatewayToEventSink(benchmark::State& state) {
  std::mutex mu;
  std::condition_variable cv;
  int64_t events = 0;
  bool ended = false;
  char dir_tmpl[] = "/tmp/zv-bench-XXXXXX";
  std::string dir = ::mkdtemp(dir_tmpl);
  zv::HeadlessApp app(
      [&](const std::string&, const zv::Json& payload) {
        std::lock_guard lock(mu);
        ++events;
        // The first payload that is not a token ends the run; it is counted too.
        if (payload["type"] != "token") {
          ended = true;
          cv.notify_all();
        }
      },
      dir + "/data", dir + "/res");
  zv::commands::inference::StartInferenceRequest req;
  req.model = "m1";
  req.base_url = "http://127.0.0.1:" + std::to_string(server().port());
  req.messages = {{zv::services::inference_gateway::InferenceRole::User, "hi"}};
  int64_t total = 0;
  const double cpu0 = zv::bench::process_and_children_cpu_seconds();
  for (auto _ : state) {
    {
      // Reset before the stream starts, since its events may arrive before the call returns.
      std::lock_guard lock(mu);
      events = 0;
      ended = false;
    }
    auto id = zv::commands::inference::stream::start_inference_stream(app, req, {server().port()});
    std::unique_lock lock(mu);
    // The predicate also covers an end that came before this wait began.
    cv.wait(lock, [&] { return ended; });
    total += events;
    if (events != kLines + 1) state.SkipWithError("unexpected event count");
  }
  cpu_counter(state, cpu0);
  state.counters["events_per_s"] = benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
  // Inverting the rate gives time per event: 100,000 events in 0.2 s are 0.0001 / 0.2 = 0.0005,
  // inverted 2,000 ns.
  state.counters["ns_per_token"] =
      benchmark::Counter(static_cast<double>(total) * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  std::string rm = "rm -rf " + dir;
  (void)!std::system(rm.c_str());
}
BENCHMARK(BM_GatewayToEventSink)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The floor: the same stream read by curl straight into /dev/null.
void BM_CurlFloor(benchmark::State& state) {
  std::string cmd = "curl -sN -X POST -H 'Content-Type: application/json' --data '{}' -o /dev/null http://127.0.0.1:" +
                    std::to_string(server().port()) + "/api/chat";
  int64_t total = 0;
  const double cpu0 = zv::bench::process_and_children_cpu_seconds();
  for (auto _ : state) {
    // system() waits for the shell and its curl, so their processor time is in the children's
    // share when cpu_counter reads it.
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("curl failed");
    // Counted as the gateway's events are, the closing line included, so the two benchmarks' rates
    // compare directly.
    total += kLines + 1;
  }
  cpu_counter(state, cpu0);
  state.counters["events_per_s"] = benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
  state.counters["ns_per_token"] =
      benchmark::Counter(static_cast<double>(total) * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CurlFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
