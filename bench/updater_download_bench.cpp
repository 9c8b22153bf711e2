// Updater download memory: a release near the 1 GiB limit received from a
// loopback server through the product's path (the body into an unnamed file
// as it arrives, its prehashed minisign signature checked on the way). Peak
// resident memory growth is reported: flat means the release is never held
// (it was the release's size plus its growth before). The same release under
// a legacy plain signature, which may cover 64 MiB at most, is refused as
// those bytes have arrived: how much was received and held is reported (the
// whole body was received before, and 99.7 MB held for 65 MiB).
//
//   build/zv-bench --benchmark_filter=UpdaterDownload
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "shell/updater.h"

namespace {

namespace fs = std::filesystem;
namespace up = zv::shell::updater;

constexpr std::size_t kBlock = 1 << 20;
constexpr std::size_t kReleaseBlocks = 1000;  // 1000 MiB, just under the 1 GiB limit

std::string block_of(std::size_t i) {
  std::string block(kBlock, '\0');
  for (std::size_t j = 0; j < block.size(); j += 8) block[j] = static_cast<char>(i * 31 + j / 8);
  return block;
}

std::string b64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

long peak_rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Serves one release per connection, generated block by block.
class ReleaseServer {
 public:
  ReleaseServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    ::listen(fd_, 4);
    thread_ = std::thread([this] {
      for (;;) {
        int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        char buf[4096];
        (void)!::read(c, buf, sizeof buf);
        std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBlock * kReleaseBlocks) +
                           "\r\nConnection: close\r\n\r\n";
        bool ok = ::write(c, head.data(), head.size()) == static_cast<ssize_t>(head.size());
        for (std::size_t i = 0; ok && i < kReleaseBlocks; ++i) {
          std::string block = block_of(i);
          for (std::size_t at = 0; ok && at < block.size();) {
            ssize_t n = ::write(c, block.data() + at, block.size() - at);
            ok = n > 0;
            if (ok) at += static_cast<std::size_t>(n);
          }
        }
        ::close(c);
      }
    });
  }
  ~ReleaseServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/release"; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// A minisign signature of the release, for a key made here: prehashed, or
// the legacy plain form (made over other bytes: the check never gets to
// compare it).
struct Signed {
  std::string public_key_b64;
  std::string signature_b64;
};

Signed sign_release(bool prehashed = true) {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(pk, sk);
  const std::string id(8, '\x07');
  unsigned char digest[crypto_generichash_BYTES_MAX] = {};
  if (prehashed) {
    crypto_generichash_state h;
    crypto_generichash_init(&h, nullptr, 0, crypto_generichash_BYTES_MAX);
    for (std::size_t i = 0; i < kReleaseBlocks; ++i) {
      std::string block = block_of(i);
      crypto_generichash_update(&h, reinterpret_cast<const unsigned char*>(block.data()), block.size());
    }
    crypto_generichash_final(&h, digest, sizeof digest);
  }
  unsigned char sig[crypto_sign_BYTES];
  crypto_sign_detached(sig, nullptr, digest, sizeof digest, sk);
  const std::string sig_s(reinterpret_cast<const char*>(sig), sizeof sig);
  const std::string trusted = "version:9.0.0 platform:linux-x86_64";
  const std::string bound = sig_s + trusted;
  unsigned char global[crypto_sign_BYTES];
  crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(bound.data()), bound.size(), sk);
  const std::string key_file = "untrusted comment: bench key\n" +
                               b64("Ed" + id + std::string(reinterpret_cast<const char*>(pk), sizeof pk)) + "\n";
  const std::string sig_file = "untrusted comment: bench\n" + b64((prehashed ? "ED" : "Ed") + id + sig_s) +
                               "\ntrusted comment: " + trusted + "\n" +
                               b64(std::string(reinterpret_cast<const char*>(global), sizeof global)) + "\n";
  return {b64(key_file), b64(sig_file)};
}

// The release received from the server as the product receives it: into a
// file, each chunk handed to the signature check first.
struct Reception {
  zv::Result<up::ReleaseFile> file;
  std::uint64_t received = 0;
  double seconds = 0;
  double peak_rss_growth_mib = 0;
};

Reception receive(const ReleaseServer& server, const Signed& signed_release) {
  up::Release release{"9.0.0", {}, {}, "https://example.invalid/zv", signed_release.signature_b64};
  zv::http::HttpRequest request;
  request.url = server.url();
  request.stall_timeout_s = 60;
  Reception r{zv::fail("not received")};
  up::FetchProgress progress{nullptr, [&r](std::size_t n) { r.received += n; }};
  reset_peak_rss();
  const long before = peak_rss_kib();
  const auto t0 = std::chrono::steady_clock::now();
  r.file = up::receive_release(request, release, signed_release.public_key_b64, std::size_t(1) << 30, progress);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.peak_rss_growth_mib = static_cast<double>(peak_rss_kib() - before) / 1024.0;
  return r;
}

// A temporary folder of the bench's own for the release files, the
// process's TMPDIR while it stands.
struct BenchTmp {
  const char* outer = std::getenv("TMPDIR");
  std::string before = outer ? outer : "";
  fs::path path = fs::temp_directory_path() / ("zv-updater-bench-" + std::to_string(::getpid()));
  BenchTmp() {
    fs::create_directories(path);
    ::setenv("TMPDIR", path.c_str(), 1);
  }
  ~BenchTmp() {
    if (outer) ::setenv("TMPDIR", before.c_str(), 1);
    else ::unsetenv("TMPDIR");
    fs::remove_all(path);
  }
};

void BM_UpdaterDownload_NearLimitRelease(benchmark::State& state) {
  if (sodium_init() < 0) return state.SkipWithError("libsodium could not start");
  BenchTmp tmp;
  const Signed signed_release = sign_release();
  ReleaseServer server;
  for (auto _ : state) {
    Reception r = receive(server, signed_release);
    if (!r.file) return state.SkipWithError(r.file.error().c_str());
    state.counters["release_MiB"] = static_cast<double>(r.file->size()) / (1 << 20);
    state.counters["receive_MiB_per_s"] = static_cast<double>(r.file->size()) / (1 << 20) / r.seconds;
    state.counters["peak_rss_growth_MiB"] = r.peak_rss_growth_mib;
  }
}

void BM_UpdaterDownload_LegacySignatureOverItsLimit(benchmark::State& state) {
  if (sodium_init() < 0) return state.SkipWithError("libsodium could not start");
  BenchTmp tmp;
  const Signed signed_release = sign_release(false);
  ReleaseServer server;
  for (auto _ : state) {
    Reception r = receive(server, signed_release);
    if (r.file) return state.SkipWithError("a release over the plain signature's limit was received whole");
    state.counters["received_MiB"] = static_cast<double>(r.received) / (1 << 20);
    state.counters["peak_rss_growth_MiB"] = r.peak_rss_growth_mib;
  }
}

}  // namespace

BENCHMARK(BM_UpdaterDownload_NearLimitRelease)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_UpdaterDownload_LegacySignatureOverItsLimit)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
