#pragma once
// A private mount namespace for the calling thread, for the scope: mounts
// made in it are seen by this thread only, and nothing outside the test ever
// sees them; the thread returns to its own namespace (and working folder)
// after. Needs root, as the tests run; `ready()` tells whether it could be
// entered. A fake that mounts holds one and unmounts before it ends.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

namespace zv::testing {

class ScopedThreadMounts {
 public:
  ScopedThreadMounts() {
    home_ = ::open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
    cwd_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (home_ < 0 || cwd_ < 0 || ::unshare(CLONE_NEWNS) != 0) return;
    moved_ = true;
    // Private first: a mount made under a shared one would reach the host.
    private_ = ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  }

  ~ScopedThreadMounts() {
    // setns takes the thread to the namespace's root folder: the folder it
    // worked in is restored after.
    if (moved_ && ::setns(home_, CLONE_NEWNS) == 0) (void)!::fchdir(cwd_);
    if (home_ >= 0) ::close(home_);
    if (cwd_ >= 0) ::close(cwd_);
  }

  ScopedThreadMounts(const ScopedThreadMounts&) = delete;
  ScopedThreadMounts& operator=(const ScopedThreadMounts&) = delete;

  bool ready() const { return private_; }

 private:
  int home_ = -1;
  int cwd_ = -1;
  bool moved_ = false;
  bool private_ = false;
};

}  // namespace zv::testing
