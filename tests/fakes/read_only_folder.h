#pragma once
// A folder made read-only for the calling thread only (a read-only bind
// mount of it on itself), so that a test sees what the code does when a
// write there fails with "Read-only file system", as root, who passes every
// file mode check. The thread moves into a private mount namespace for the
// scope and returns to its own after it: nothing outside the test ever sees
// the mount. Needs root, as the tests run; `ready()` tells whether it could
// be made.
//
// Only the calling thread sees the folder read-only: the code under test
// must run on it.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>

namespace zv::testing {

class ScopedReadOnlyFolder {
 public:
  explicit ScopedReadOnlyFolder(const std::filesystem::path& dir) : dir_(dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
    home_ = ::open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
    cwd_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (home_ < 0 || cwd_ < 0 || ::unshare(CLONE_NEWNS) != 0) return;
    moved_ = true;
    // Private first: a mount made under a shared one would reach the host.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return;
    if (::mount(dir_.c_str(), dir_.c_str(), nullptr, MS_BIND, nullptr) != 0) return;
    mounted_ = true;
    read_only_ = ::mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
  }

  ~ScopedReadOnlyFolder() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
    // setns takes the thread to the namespace's root folder: the folder it
    // worked in is restored after.
    if (moved_ && ::setns(home_, CLONE_NEWNS) == 0) (void)!::fchdir(cwd_);
    if (home_ >= 0) ::close(home_);
    if (cwd_ >= 0) ::close(cwd_);
  }

  ScopedReadOnlyFolder(const ScopedReadOnlyFolder&) = delete;
  ScopedReadOnlyFolder& operator=(const ScopedReadOnlyFolder&) = delete;

  bool ready() const { return read_only_; }

 private:
  std::filesystem::path dir_;
  int home_ = -1;
  int cwd_ = -1;
  bool moved_ = false;
  bool mounted_ = false;
  bool read_only_ = false;
};

}  // namespace zv::testing
