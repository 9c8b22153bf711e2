// Updater download memory: a release near the 1 GiB limit received from a
// loopback server through the product's path (the body into an unnamed file
// as it arrives) and its prehashed minisign signature checked from that
// file. Peak resident memory growth over both is reported: flat means the
// release is never held (it was the release's size plus its growth before).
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

// A prehashed minisign signature of the release, for a key made here.
struct Signed {
  std::string public_key_b64;
  std::string signature_b64;
};

Signed sign_release() {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(pk, sk);
  const std::string id(8, '\x07');
  crypto_generichash_state h;
  crypto_generichash_init(&h, nullptr, 0, crypto_generichash_BYTES_MAX);
  for (std::size_t i = 0; i < kReleaseBlocks; ++i) {
    std::string block = block_of(i);
    crypto_generichash_update(&h, reinterpret_cast<const unsigned char*>(block.data()), block.size());
  }
  unsigned char digest[crypto_generichash_BYTES_MAX];
  crypto_generichash_final(&h, digest, sizeof digest);
  unsigned char sig[crypto_sign_BYTES];
  crypto_sign_detached(sig, nullptr, digest, sizeof digest, sk);
  const std::string sig_s(reinterpret_cast<const char*>(sig), sizeof sig);
  const std::string trusted = "version:9.0.0 platform:linux-x86_64";
  const std::string bound = sig_s + trusted;
  unsigned char global[crypto_sign_BYTES];
  crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(bound.data()), bound.size(), sk);
  const std::string key_file = "untrusted comment: bench key\n" +
                               b64("Ed" + id + std::string(reinterpret_cast<const char*>(pk), sizeof pk)) + "\n";
  const std::string sig_file = "untrusted comment: bench\n" + b64("ED" + id + sig_s) + "\ntrusted comment: " +
                               trusted + "\n" + b64(std::string(reinterpret_cast<const char*>(global), sizeof global)) +
                               "\n";
  return {b64(key_file), b64(sig_file)};
}

void BM_UpdaterDownload_NearLimitRelease(benchmark::State& state) {
  if (sodium_init() < 0) return state.SkipWithError("libsodium could not start");
  const fs::path tmp = fs::temp_directory_path() / ("zv-updater-bench-" + std::to_string(::getpid()));
  fs::create_directories(tmp);
  ::setenv("TMPDIR", tmp.c_str(), 1);
  const Signed signed_release = sign_release();
  ReleaseServer server;
  up::Release release{"9.0.0", {}, {}, "https://example.invalid/zv", signed_release.signature_b64};
  for (auto _ : state) {
    zv::http::HttpRequest request;
    request.url = server.url();
    request.stall_timeout_s = 60;
    reset_peak_rss();
    const long before = peak_rss_kib();
    const auto t0 = std::chrono::steady_clock::now();
    auto file = up::fetch_to_file(request, "the update", std::size_t(1) << 30);
    if (!file) return state.SkipWithError(file.error().c_str());
    const double received_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (auto ok = up::verify_release(release, signed_release.public_key_b64, *file); !ok) {
      return state.SkipWithError(ok.error().c_str());
    }
    state.counters["release_MiB"] = static_cast<double>(file->size()) / (1 << 20);
    state.counters["receive_MiB_per_s"] = static_cast<double>(file->size()) / (1 << 20) / received_s;
    state.counters["peak_rss_growth_MiB"] = static_cast<double>(peak_rss_kib() - before) / 1024.0;
  }
  fs::remove_all(tmp);
}

}  // namespace

BENCHMARK(BM_UpdaterDownload_NearLimitRelease)->Iterations(1)->Unit(benchmark::kSecond);
