#pragma once
// The SHA-256 of a file while it is being written, computed on a thread of
// its own from what already reached the file (the page cache), so hashing
// never holds up the receive and no chunk is kept in memory twice.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace zv::services::model_acquisition {

class FileDigest {
 public:
  // `fd` must stay open and readable until finish() or destruction.
  explicit FileDigest(int fd);
  ~FileDigest();
  FileDigest(const FileDigest&) = delete;
  FileDigest& operator=(const FileDigest&) = delete;

  // The first `total` bytes of the file are written.
  void written(uint64_t total);
  // Waits until the first `total` bytes are hashed; their digest in lower-case
  // hex, or nothing when the file could not be read back.
  std::optional<std::string> finish(uint64_t total);

 private:
  void run();

  int fd_;
  std::mutex mu_;
  std::condition_variable cv_;
  uint64_t written_ = 0;
  uint64_t hashed_ = 0;
  bool stop_ = false;
  bool failed_ = false;
  std::string hex_;
  bool done_ = false;
  std::thread worker_;
};

}  // namespace zv::services::model_acquisition
