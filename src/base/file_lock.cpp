#include "base/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "base/fs_util.h"

namespace zv::fsx {

Result<FileLock> FileLock::acquire(const std::filesystem::path& path) {
  int fd = fsx::open_file(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return fail(os_error(errno));
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    int err = errno;
    ::close(fd);
    return fail(os_error(err));
  }
  return FileLock(fd);
}

// Closing the descriptor releases the lock.
FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace zv::fsx
