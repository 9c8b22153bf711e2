#pragma once
// How many bytes the calling thread has read from files so far (its read(2)
// and pread(2) calls together, as the kernel counts them): a test that takes
// the count before and after a call knows how much of a file the call read,
// however fast the machine is. With a sparse file, a file of gigabytes takes
// no room on the disk.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace zv::testing {

inline uint64_t thread_read_bytes() {
  std::ifstream io("/proc/thread-self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}

// Makes the file at `path` `bytes` long, created when missing; what it gains
// holds no data on the disk and reads as NULs, without a line feed.
inline bool sparse_to(const std::filesystem::path& path, uint64_t bytes) {
  std::filesystem::create_directories(path.parent_path());
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = ::ftruncate(fd, static_cast<off_t>(bytes)) == 0;
  ::close(fd);
  return ok;
}

}  // namespace zv::testing
