// Hub download throughput and memory: the product's whole download path
// (repository info, file metadata, body into the cache with its SHA-256
// check, progress events on, link into the snapshot) against `curl -o` of the
// same file, both from one loopback stand-in that serves the file with
// sendfile. Peak resident memory of the product path is reported per size:
// flat means it does not grow with the file.
//
//   build/zv-bench --benchmark_filter=HubDownload
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "lib/crypto.h"
#include "lib/headless_app.h"
#include "lib/cancel_signal.h"
#include "services/model_acquisition/hub_pull.h"

namespace {

namespace fs = std::filesystem;
namespace ma = zv::services::model_acquisition;

constexpr const char* kCommit = "0123456789abcdef0123456789abcdef01234567";

struct Served {
  fs::path path;
  uint64_t size = 0;
  std::string sha256;
};

struct Stage {
  fs::path dir;
  std::map<int, Served> files;  // by size in MiB
  pid_t server = -1;
  int port = 0;

  ~Stage() {
    if (server > 0) {
      ::kill(server, SIGKILL);
      ::waitpid(server, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

Served make_file(const fs::path& dir, int mib) {
  Served s;
  s.path = dir / ("big-" + std::to_string(mib) + ".bin");
  s.size = static_cast<uint64_t>(mib) << 20;
  std::string block(1 << 20, '\0');
  std::ofstream out(s.path, std::ios::binary);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  // The content varies per block so nothing along the way can shortcut it.
  for (int i = 0; i < mib; ++i) {
    for (size_t j = 0; j < block.size(); j += 8) block[j] = static_cast<char>(i * 31 + j / 8);
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
    EVP_DigestUpdate(ctx, block.data(), block.size());
  }
  unsigned char md[32];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx, md, &len);
  EVP_MD_CTX_free(ctx);
  s.sha256 = zv::crypto::to_hex(std::string_view(reinterpret_cast<const char*>(md), len));
  return s;
}

std::string read_head(int fd) {
  std::string buf;
  char c[4096];
  while (buf.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = ::recv(fd, c, sizeof c, 0);
    if (n <= 0) return {};
    buf.append(c, static_cast<size_t>(n));
  }
  return buf;
}

void send_all(int fd, const std::string& s) {
  for (size_t off = 0; off < s.size();) {
    ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

void serve_one(int fd, const std::map<int, Served>& files) {
  std::string head = read_head(fd);
  std::string method = head.substr(0, head.find(' '));
  std::string target = head.substr(method.size() + 1, head.find(' ', method.size() + 1) - method.size() - 1);
  for (const auto& [mib, f] : files) {
    std::string repo = "/org/big" + std::to_string(mib);
    if (target == "/api/models" + repo + "/revision/main") {
      std::string body = std::string("{\"sha\":\"") + kCommit + "\",\"siblings\":[{\"rfilename\":\"model.safetensors\"}]}";
      send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                       "\r\nConnection: close\r\n\r\n" + body);
      return;
    }
    if (target == repo + "/resolve/" + kCommit + "/model.safetensors") {
      send_all(fd, "HTTP/1.1 200 OK\r\nETag: \"" + f.sha256 + "\"\r\nX-Repo-Commit: " + kCommit +
                       "\r\nContent-Length: " + std::to_string(f.size) + "\r\nConnection: close\r\n\r\n");
      if (method == "GET") {
        int in = ::open(f.path.c_str(), O_RDONLY);
        off_t off = 0;
        while (off < static_cast<off_t>(f.size)) {
          if (::sendfile(fd, in, &off, f.size - off) <= 0) break;
        }
        ::close(in);
      }
      return;
    }
  }
  send_all(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

Stage& stage() {
  static Stage* s = [] {
    auto* st = new Stage;
    std::string tmpl = (fs::temp_directory_path() / "zv-hub-bench-XXXXXX").string();
    st->dir = ::mkdtemp(tmpl.data());
    for (int mib : {64, 1024}) st->files[mib] = make_file(st->dir, mib);
    int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(lfd, 64);
    socklen_t len = sizeof addr;
    ::getsockname(lfd, reinterpret_cast<sockaddr*>(&addr), &len);
    st->port = ntohs(addr.sin_port);
    st->server = ::fork();
    if (st->server == 0) {
      for (;;) {
        int fd = ::accept(lfd, nullptr, nullptr);
        if (fd < 0) continue;
        std::thread([fd, files = st->files] {
          serve_one(fd, files);
          ::shutdown(fd, SHUT_WR);
          char c[256];
          while (::recv(fd, c, sizeof c, 0) > 0) {
          }
          ::close(fd);
        }).detach();
      }
    }
    ::close(lfd);
    std::atexit([] { delete s; });
    return st;
  }();
  return *s;
}

long peak_rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

void BM_HubDownload_Product(benchmark::State& state) {
  Stage& st = stage();
  const int mib = static_cast<int>(state.range(0));
  fs::path hf_home = st.dir / "hf";
  ::setenv("HF_HOME", hf_home.c_str(), 1);
  ::setenv("HF_ENDPOINT", ("http://127.0.0.1:" + std::to_string(st.port)).c_str(), 1);
  std::atomic<uint64_t> events{0};
  zv::HeadlessApp app([&](const std::string&, const zv::Json&) { events.fetch_add(1); }, st.dir / "data");
  long peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(hf_home);
    reset_peak_rss();
    long before = peak_rss_kib();
    state.ResumeTiming();
    zv::CancelSignal cancel;
    auto r = ma::stream_hf_pull(app, "bench_model", "org/big" + std::to_string(mib), "", cancel);
    if (!r) state.SkipWithError(ma::to_payload_string(r.error()).c_str());
    peak = std::max(peak, peak_rss_kib() - before);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (static_cast<int64_t>(mib) << 20));
  state.counters["events"] = static_cast<double>(events.load()) / static_cast<double>(state.iterations());
  state.counters["peak_rss_growth_MiB"] = static_cast<double>(peak) / 1024.0;
  fs::remove_all(hf_home);
}

void BM_HubDownload_CurlO(benchmark::State& state) {
  Stage& st = stage();
  const int mib = static_cast<int>(state.range(0));
  std::string url = "http://127.0.0.1:" + std::to_string(st.port) + "/org/big" + std::to_string(mib) + "/resolve/" +
                    kCommit + "/model.safetensors";
  fs::path out = st.dir / "curl.out";
  for (auto _ : state) {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::execlp("curl", "curl", "-s", "-o", out.c_str(), url.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("curl failed");
    state.PauseTiming();
    fs::remove(out);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (static_cast<int64_t>(mib) << 20));
}

BENCHMARK(BM_HubDownload_CurlO)->Arg(64)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_HubDownload_Product)->Arg(64)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
