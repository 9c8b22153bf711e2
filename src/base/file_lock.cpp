#include "base/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "base/fs_util.h"

namespace zv::fsx {

namespace {

// The descriptor with the lock taken, -1 when `wait` is false and another
// holds it, or the failure.
Result<int> lock_file(const std::filesystem::path& path, bool wait) {
  int fd = fsx::open_file(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return fail(os_error(errno));
  while (::flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return -1;
    return fail(os_error(err));
  }
  return fd;
}

}  // namespace

Result<FileLock> FileLock::acquire(const std::filesystem::path& path) {
  ZV_TRY(fd, lock_file(path, true));
  return FileLock(fd);
}

Result<std::optional<FileLock>> FileLock::try_acquire(const std::filesystem::path& path) {
  ZV_TRY(fd, lock_file(path, false));
  if (fd < 0) return std::nullopt;
  return std::optional<FileLock>(FileLock(fd));
}

// Closing the descriptor releases the lock.
FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace zv::fsx
