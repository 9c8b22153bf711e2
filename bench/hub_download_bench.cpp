// Hub download speed and memory: the product's whole download path
// (repository info, one GET per file, body into the cache with its SHA-256
// check, paced progress events, links and ref at the end) against curl
// fetching the same URLs from the same loopback stand-in, in one run:
//
// - one 1 GiB file against `curl -o` (goal: median of 5 at most 1.1x);
// - 1,000 small files against one curl process fetching them all over one
//   kept-alive connection (goal: median of 5 at most 1.5x).
//
// The stand-in keeps connections alive and serves bodies with sendfile; it
// counts the connections each side opened. Peak resident memory growth of
// the product path is reported: flat means it does not grow with the file.
//
//   build/zv-bench --benchmark_filter=HubDownload
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/cancel_signal.h"
#include "base/crypto.h"
#include "app/headless_app.h"
#include "services/model_acquisition/hub_pull.h"

namespace {

namespace fs = std::filesystem;
namespace ma = zv::services::model_acquisition;
using Clock = std::chrono::steady_clock;

constexpr const char* kCommit = "0123456789abcdef0123456789abcdef01234567";
// Odd, so that median() picks a true middle value: the third of five.
constexpr int kRounds = 5;
constexpr int kSmallFiles = 1000;

// One file of a repository. `name` is its path in the repository and in URLs, while `path` is
// where the bytes lie on disk, under a different name. `size` is sent as the Content-Length, so it
// must match the file exactly.
struct Served {
  std::string name;
  fs::path path;
  uint64_t size = 0;
  std::string etag;
};

// Hashes in 1 MiB steps, so the 1 GiB file is never held in memory whole.
std::string sha256_file(const fs::path& p) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  std::ifstream in(p, std::ios::binary);
  std::vector<char> buf(1 << 20);
  // The last, shorter read sets the stream to failed but still delivers bytes, hence the gcount()
  // test. A file of 2.5 MiB takes two full reads and one of 512 KiB; the next read gets 0 bytes
  // and ends the loop.
  while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0)
    EVP_DigestUpdate(ctx, buf.data(), static_cast<size_t>(in.gcount()));
  unsigned char md[32];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx, md, &len);
  EVP_MD_CTX_free(ctx);
  return zv::crypto::to_hex(std::string_view(reinterpret_cast<const char*>(md), len));
}

// A file whose content varies per block, so nothing along the way can
// shortcut it.
Served make_big(const fs::path& dir, uint64_t mib) {
  Served s{"model.safetensors", dir / ("big-" + std::to_string(mib)), mib << 20, ""};
  std::string block(1 << 20, '\0');
  std::ofstream out(s.path, std::ios::binary);
  for (uint64_t i = 0; i < mib; ++i) {
    // Changes one byte in eight, which is enough to make neighbouring blocks differ: block 0
    // starts with 0 and block 1 with 31.
    for (size_t j = 0; j < block.size(); j += 8) block[j] = static_cast<char>(i * 31 + j / 8);
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  // Closed before hashing, since bytes still in the stream's buffer would be missing from the
  // digest.
  out.close();
  s.etag = sha256_file(s.path);
  return s;
}

Served make_small(const fs::path& dir, int i) {
  // With i from 0 to 999 the files run from 1,019 to 2,020 bytes.
  std::string bytes = "{\"part\":" + std::to_string(i) + ",\"pad\":\"" + std::string(1000 + i % 3000, 'x') + "\"}";
  Served s{"parts/p" + std::to_string(i) + ".json", dir / ("small-" + std::to_string(i)), bytes.size(), ""};
  std::ofstream(s.path, std::ios::binary) << bytes;
  // A tag of 40 hex digits that differs from file to file. It is not the digest of the bytes,
  // unlike the big file's 64-digit tag.
  s.etag = zv::crypto::sha256_hex("blob " + bytes).substr(0, 40);
  return s;
}

struct Stage {
  fs::path dir;
  std::map<std::string, std::vector<Served>> repos;  // "org/name" -> files
  int port = 0;
  int listen_fd = -1;
  std::atomic<uint64_t> connections{0};

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port); }
  // Must build the same path that serve_request() matches, or curl gets a 404.
  std::string url(const std::string& repo, const Served& f) const {
    return origin() + "/" + repo + "/resolve/" + kCommit + "/" + f.name;
  }
};

// Takes one request head off the connection. Bytes after the blank line stay in `buf` for the next
// call, so requests arriving together are not lost. Request bodies are not handled: their bytes
// would be taken for the next head. False means the peer closed or the read failed.
bool read_head(int fd, std::string& buf, std::string& head) {
  char c[8192];
  for (;;) {
    if (auto end = buf.find("\r\n\r\n"); end != std::string::npos) {
      head = buf.substr(0, end + 4);
      buf.erase(0, end + 4);
      return true;
    }
    ssize_t n = ::recv(fd, c, sizeof c, 0);
    if (n <= 0) return false;
    buf.append(c, static_cast<size_t>(n));
  }
}

// Repeats until all is sent, as send() may take just a part. MSG_NOSIGNAL turns a closed peer into
// an error return instead of a SIGPIPE that would end the whole benchmark.
bool send_all(int fd, const std::string& s) {
  for (size_t off = 0; off < s.size();) {
    ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

// Answers one request and tells whether the connection can carry another. Targets are compared
// whole, so one with a query string gets the 404.
bool serve_request(const Stage& st, int fd, const std::string& head) {
  std::string method = head.substr(0, head.find(' '));
  // For "GET /x HTTP/1.1" the method has 3 characters and the second space is at 6, so the target
  // is the 6 - 3 - 1 = 2 characters from position 4.
  std::string target = head.substr(method.size() + 1, head.find(' ', method.size() + 1) - method.size() - 1);
  for (const auto& [repo, files] : st.repos) {
    if (target == "/api/models/" + repo + "/revision/main") {
      std::string body = std::string("{\"sha\":\"") + kCommit + "\",\"siblings\":[";
      for (size_t i = 0; i < files.size(); ++i) body += (i ? "," : "") + ("{\"rfilename\":\"" + files[i].name + "\"}");
      body += "]}";
      return send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    }
    std::string prefix = "/" + repo + "/resolve/" + kCommit + "/";
    if (!target.starts_with(prefix)) continue;
    for (const auto& f : files) {
      if (target != prefix + f.name) continue;
      if (!send_all(fd, "HTTP/1.1 200 OK\r\nETag: \"" + f.etag + "\"\r\nX-Repo-Commit: " + kCommit +
                            "\r\nContent-Length: " + std::to_string(f.size) + "\r\n\r\n"))
        return false;
      // A HEAD answer has the file's length in its headers but no body; bytes sent here would be
      // read as the start of the next answer.
      if (method == "HEAD") return true;
      int in = ::open(f.path.c_str(), O_RDONLY);
      off_t off = 0;
      while (off < static_cast<off_t>(f.size)) {
        if (::sendfile(fd, in, &off, f.size - off) <= 0) break;
      }
      ::close(in);
      // After a short body the connection has to close: the client was promised f.size bytes and
      // would take the next answer for the rest.
      return off == static_cast<off_t>(f.size);
    }
  }
  return send_all(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
}

// Makes the files and starts the server on the first call; both benchmarks share the result. The
// Stage is never deleted, because the detached threads use it until the process ends.
Stage& stage() {
  static Stage* s = [] {
    auto* st = new Stage;
    std::string tmpl = (fs::temp_directory_path() / "zv-hub-bench-XXXXXX").string();
    st->dir = ::mkdtemp(tmpl.data());
    st->repos["org/big"] = {make_big(st->dir, 1024)};
    auto& many = st->repos["org/many"];
    for (int i = 0; i < kSmallFiles; ++i) many.push_back(make_small(st->dir, i));
    // Close-on-exec here and on accepted connections keeps the curl processes from inheriting the
    // server's sockets, which would hold connections open after the server closed them.
    st->listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(st->listen_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The port stays 0, so the system picks a free one, and getsockname() reads it back below.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(st->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(st->listen_fd, 128);
    socklen_t len = sizeof addr;
    ::getsockname(st->listen_fd, reinterpret_cast<sockaddr*>(&addr), &len);
    st->port = ntohs(addr.sin_port);
    std::thread([st] {
      for (;;) {
        int fd = ::accept4(st->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Counted before the connection's thread exists, so once a client has an answer its
        // connection is in the count that compare() reads.
        st->connections.fetch_add(1);
        std::thread([st, fd] {
          // Head and body go out in separate calls; without TCP_NODELAY a small segment could wait
          // for the acknowledgement of the one before.
          int on = 1;
          ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
          std::string buf, head;
          while (read_head(fd, buf, head) && serve_request(*st, fd, head)) {
          }
          ::close(fd);
        }).detach();
      }
    }).detach();
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(s->dir, ec);
    });
    return st;
  }();
  return *s;
}

// Reads the peak resident size from the "VmHWM:" line, given in kB; stol skips the blanks before
// the number and stops at the unit. Gives 0 if there is no such line.
long peak_rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// Writing 5 sets the kernel's peak back to the current resident size. Without it the peak never
// falls, and later rounds would report an earlier one's.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Takes a copy, so sorting leaves the caller's order alone. The list must not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// args[0] is the program's name. The argument array is built before fork() because this process
// runs other threads, and the child should do no more than exec. A curl that cannot be started
// exits with 127 and counts as a failure.
bool run_curl(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execvp("curl", argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Runs the product and curl alternately, kRounds each, and reports both
// medians of wall time and their ratio (the iteration's own time is the
// product's median).
void compare(benchmark::State& state, const std::string& repo, const std::vector<std::string>& curl_args,
             const fs::path& curl_out) {
  Stage& st = stage();
  fs::path hf_home = st.dir / "hf";
  ::setenv("HF_HOME", hf_home.c_str(), 1);
  ::setenv("HF_ENDPOINT", st.origin().c_str(), 1);
  // Never reset, so it sums the events of all rounds; dividing by kRounds below is right just for
  // a single iteration.
  std::atomic<uint64_t> events{0};
  zv::HeadlessApp app([&](const std::string&, const zv::Json&) { events.fetch_add(1); }, st.dir / "data");
  for (auto _ : state) {
    std::vector<double> product, curl;
    long peak = 0;
    uint64_t product_conns = 0, curl_conns = 0;
    for (int round = 0; round < kRounds; ++round) {
      fs::remove_all(hf_home);
      fs::remove_all(curl_out);
      // curl does not create missing directories for its output files by itself.
      fs::create_directories(curl_out);
      ::sync();

      // Reset first, then read the starting level, so the growth below belongs to this download.
      reset_peak_rss();
      long before = peak_rss_kib();
      uint64_t c0 = st.connections.load();
      auto t0 = Clock::now();
      zv::CancelSignal cancel;
      auto r = ma::stream_hf_pull(app, "bench_model", repo, "", cancel);
      product.push_back(seconds_since(t0));
      // Overwritten in each round: the counters show the connections of the last round, while
      // times are medians and memory is the largest growth.
      product_conns = st.connections.load() - c0;
      if (!r) state.SkipWithError(ma::to_payload_string(r.error()).c_str());
      peak = std::max(peak, peak_rss_kib() - before);
      // Drops the product's copy and, with the sync, flushes pending writes, so curl's clock
      // starts from the same state as the product's.
      fs::remove_all(hf_home);
      ::sync();

      c0 = st.connections.load();
      t0 = Clock::now();
      if (!run_curl(curl_args)) state.SkipWithError("curl failed");
      curl.push_back(seconds_since(t0));
      curl_conns = st.connections.load() - c0;
    }
    // The benchmarks use manual time, so this is the time the library reports, in seconds.
    state.SetIterationTime(median(product));
    state.counters["product_wall_ms"] = median(product) * 1000;
    state.counters["curl_wall_ms"] = median(curl) * 1000;
    // Above 1 the product is slower: 1.2 s against 1.0 s gives 1.2.
    state.counters["wall_ratio"] = median(product) / median(curl);
    state.counters["product_connections"] = static_cast<double>(product_conns);
    state.counters["curl_connections"] = static_cast<double>(curl_conns);
    state.counters["events_per_download"] = static_cast<double>(events.load()) / kRounds;
    state.counters["peak_rss_growth_MiB"] = static_cast<double>(peak) / 1024.0;
  }
  fs::remove_all(hf_home);
  fs::remove_all(curl_out);
}

void BM_HubDownload_1GiB_vs_CurlO(benchmark::State& state) {
  Stage& st = stage();
  const auto& f = st.repos["org/big"][0];
  fs::path out = st.dir / "curl-big";
  // With -f curl exits with an error on an HTTP failure status, which run_curl() reports;
  // otherwise an error answer would be timed as a download.
  compare(state, "org/big", {"curl", "-s", "-f", "-o", (out / "model.safetensors").string(), st.url("org/big", f)}, out);
}

void BM_HubDownload_1000Files_vs_CurlKeepAlive(benchmark::State& state) {
  Stage& st = stage();
  // compare() deletes and recreates this folder every round, so the config file lies beside it,
  // not inside.
  fs::path out = st.dir / "curl-many";
  // One curl process, every URL in order, over one kept-alive connection.
  fs::path config = st.dir / "curl-many.cfg";
  {
    // The block closes the stream, so the config is fully written before curl reads it.
    std::ofstream cfg(config);
    int i = 0;
    for (const auto& f : st.repos["org/many"])
      cfg << "url = \"" << st.url("org/many", f) << "\"\noutput = \"" << (out / ("p" + std::to_string(i++))).string()
          << "\"\n";
  }
  compare(state, "org/many", {"curl", "-s", "-f", "-K", config.string()}, out);
}

// One iteration, since compare() already repeats both sides kRounds times within it.
BENCHMARK(BM_HubDownload_1GiB_vs_CurlO)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_HubDownload_1000Files_vs_CurlKeepAlive)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace
