#pragma once
// A folder made read-only for the calling thread only (a read-only bind
// mount of it on itself), so that a test sees what the code does when a
// write there fails with "Read-only file system", as root, who passes every
// file mode check. The mount lives in the thread's own mount namespace for
// the scope (thread_mounts.h): nothing outside the test ever sees it. Needs
// root, as the tests run; `ready()` tells whether it could be made.
//
// Only the calling thread sees the folder read-only: the code under test
// must run on it.
#include <sys/mount.h>

#include <filesystem>

#include "fakes/thread_mounts.h"

namespace zv::testing {

class ScopedReadOnlyFolder {
 public:
  explicit ScopedReadOnlyFolder(const std::filesystem::path& dir) : dir_(dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
    if (!mounts_.ready()) return;
    if (::mount(dir_.c_str(), dir_.c_str(), nullptr, MS_BIND, nullptr) != 0) return;
    mounted_ = true;
    read_only_ = ::mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
  }

  ~ScopedReadOnlyFolder() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }

  ScopedReadOnlyFolder(const ScopedReadOnlyFolder&) = delete;
  ScopedReadOnlyFolder& operator=(const ScopedReadOnlyFolder&) = delete;

  bool ready() const { return read_only_; }

 private:
  std::filesystem::path dir_;
  ScopedThreadMounts mounts_;
  bool mounted_ = false;
  bool read_only_ = false;
};

}  // namespace zv::testing
