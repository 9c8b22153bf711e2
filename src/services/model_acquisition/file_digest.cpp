/*
 * Hashes a file on a worker thread while another thread still writes it. The writer reports its
 * progress through written(), and the worker reads back and hashes whatever lies between its own
 * count and that one. finish() sets the final length and blocks until the worker has left a digest
 * or a failure. One mutex guards the counts and flags, and one condition variable wakes both
 * sides.
 */
#include "services/model_acquisition/file_digest.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "lib/crypto.h"

namespace zv::services::model_acquisition {

namespace {

constexpr size_t kReadBlock = 1 << 20;

struct DigestFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

FileDigest::FileDigest(int fd) : fd_(fd), worker_([this] { run(); }) {}

FileDigest::~FileDigest() {
  {
    // Set under the mutex, so the worker can't miss it between testing its condition and going to
    // sleep.
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  worker_.join();
}

void FileDigest::written(uint64_t total) {
  {
    std::lock_guard lock(mu_);
    written_ = total;
  }
  cv_.notify_all();
}

std::optional<std::string> FileDigest::finish(uint64_t total) {
  std::unique_lock lock(mu_);
  written_ = total;
  done_ = true;
  cv_.notify_all();
  cv_.wait(lock, [&] { return failed_ || !hex_.empty(); });
  if (failed_) return std::nullopt;
  return hex_;
}

void FileDigest::run() {
  std::unique_ptr<EVP_MD_CTX, DigestFree> ctx(EVP_MD_CTX_new());
  bool usable = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1;
  std::vector<char> buf(kReadBlock);
  std::unique_lock lock(mu_);
  failed_ = !usable;
  while (!failed_) {
    cv_.wait(lock, [&] { return stop_ || hashed_ < written_ || done_; });
    if (stop_) break;
    if (hashed_ < written_) {
      uint64_t offset = hashed_;
      // With 3,000,000 bytes reported, the reads ask for 1,048,576, again 1,048,576, then 902,848.
      size_t want = static_cast<size_t>(std::min<uint64_t>(written_ - hashed_, kReadBlock));
      // Reading and hashing run unlocked so that written() need not wait for the disk. Only this
      // thread changes hashed_, so the offset stays right.
      lock.unlock();
      // pread takes its own offset and leaves the descriptor's file position, which a writer may
      // rely on, unmoved.
      ssize_t n = ::pread(fd_, buf.data(), want, static_cast<off_t>(offset));
      // An interrupted read neither advances hashed_ nor fails; the next round reads the same
      // offset again.
      bool retry = n < 0 && errno == EINTR;
      // Fewer bytes than were reported written is a failure too.
      bool ok = n > 0 && EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(n)) == 1;
      lock.lock();
      if (ok) hashed_ += static_cast<uint64_t>(n);
      else if (!retry) failed_ = true;
      continue;
    }
    // Everything written is hashed and no more will come.
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx.get(), md, &len) == 1)
      hex_ = crypto::to_hex(std::string_view(reinterpret_cast<const char*>(md), len));
    else
      failed_ = true;
    break;
  }
  cv_.notify_all();
}

}  // namespace zv::services::model_acquisition
