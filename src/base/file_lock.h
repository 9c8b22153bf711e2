#pragma once
// An exclusive advisory lock (flock) on a file, for the read-modify-write of
// a file that several processes of the application share: take the lock,
// read the file afresh, change it, write it whole, let go.
#include <filesystem>
#include <optional>
#include <utility>

#include "base/result.h"

namespace zv::fsx {

class FileLock {
 public:
  // Opens `path` (created 0600 when missing) and waits until no other
  // process holds its lock. Fails with the operating system's text.
  static Result<FileLock> acquire(const std::filesystem::path& path);
  // The same without waiting: nullopt while another holder has the lock (in
  // this process through another acquire, or in another process).
  static Result<std::optional<FileLock>> try_acquire(const std::filesystem::path& path);

  FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileLock& operator=(FileLock&&) = delete;
  ~FileLock();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace zv::fsx
