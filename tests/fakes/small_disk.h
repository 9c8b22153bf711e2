#pragma once
// A small disk of its own (a tmpfs) mounted on a folder for the calling
// thread only, so that a test can fill it and see what the code does with
// "No space left on device", then give the space back. The mount lives in
// the thread's own mount namespace for the scope (thread_mounts.h): nothing
// outside the test ever sees it. Needs root, as the tests run; `ready()`
// tells whether it could be made.
//
// Only the calling thread sees the disk: the code under test must run on it.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "fakes/thread_mounts.h"

namespace zv::testing {

class ScopedSmallDisk {
 public:
  // Mounts a disk of `bytes` (rounded up to whole pages) on `dir`, which is
  // made when missing; what `dir` held stays hidden below it meanwhile.
  ScopedSmallDisk(const std::filesystem::path& dir, size_t bytes) : dir_(dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
    if (!mounts_.ready()) return;
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    mounted_ = ::mount("tmpfs", dir_.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }

  ~ScopedSmallDisk() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }

  ScopedSmallDisk(const ScopedSmallDisk&) = delete;
  ScopedSmallDisk& operator=(const ScopedSmallDisk&) = delete;

  bool ready() const { return mounted_; }

  // Takes every free page, so the next write that needs one more fails; a
  // file's last page keeps the room it has (a short append may still fit).
  void fill() {
    int fd = ::open(filler().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    char page[4096] = {};
    while (::write(fd, page, sizeof page) > 0) {
    }
    ::close(fd);
  }

  // Gives the space taken by `fill` back.
  void free_space() { ::unlink(filler().c_str()); }

 private:
  std::filesystem::path filler() const { return dir_ / ".filler"; }

  std::filesystem::path dir_;
  ScopedThreadMounts mounts_;
  bool mounted_ = false;
};

}  // namespace zv::testing
