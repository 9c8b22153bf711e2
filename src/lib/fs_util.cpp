/*
 * File primitives over POSIX calls: replace a whole file, append a line, read a file, make a
 * directory path. Both writers send their bytes through write_all, and failures come back as
 * os_error text. A write or read interrupted by a signal is tried again and is not reported as an
 * error.
 */
#include "lib/fs_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>

namespace zv::fsx {

std::string os_error(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

namespace {
Status write_all(int fd, std::string_view bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    // The kernel may take fewer bytes than offered, so the loop goes on from the offset reached.
    ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    off += static_cast<size_t>(n);
  }
  return {};
}

// The process id keeps processes apart and the counter keeps calls within one process apart, as in
// .tmp-4120-0 and then .tmp-4120-1. Concurrent writers of the same path thus do not share a
// temporary file.
std::string temp_suffix() {
  static std::atomic<unsigned> counter{0};
  return ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
}
}  // namespace

Status atomic_write(const fs::path& path, std::string_view bytes, unsigned mode) {
  fs::path tmp = path;
  tmp += temp_suffix();
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return fail(os_error(errno));
  auto st = write_all(fd, bytes);
  // The flush must come before the rename; otherwise a crash could leave the final name on a file
  // whose bytes never reached the disk.
  if (st && ::fsync(fd) != 0) st = fail(os_error(errno));
  ::close(fd);
  if (!st) {
    ::unlink(tmp.c_str());
    return st;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return fail(os_error(err));
  }
  return {};
}

Status append_line(const fs::path& path, std::string_view line, unsigned mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, mode);
  if (fd < 0) return fail(os_error(errno));
  std::string buf;
  buf.reserve(line.size() + 1);
  buf.append(line);
  buf.push_back('\n');
  struct stat before {};
  bool have_size = ::fstat(fd, &before) == 0;
  // Line and line feed go out from one buffer, so with O_APPEND another writer's line does not
  // land between them.
  auto st = write_all(fd, buf);
  if (!st && have_size) {
    // Do not leave a fragment that the next line would fuse with.
    (void)::ftruncate(fd, before.st_size);
  }
  ::close(fd);
  return st;
}

Result<std::string> read_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(os_error(errno));
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return fail(os_error(err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

Status create_dirs(const fs::path& path, unsigned mode) {
  if (path.empty()) return {};
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    // A plain file where a directory belongs is an error here, not later
    // under another name when the first file inside it cannot be made.
    if (!S_ISDIR(st.st_mode)) return fail(os_error(ENOTDIR));
    return {};
  }
  // The root is its own parent, so the second test ends the recursion there.
  if (path.has_parent_path() && path.parent_path() != path) {
    auto parent = create_dirs(path.parent_path(), mode);
    if (!parent) return parent;
  }
  // Another process may create the directory between the stat and this call, so EEXIST counts as
  // success.
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return fail(os_error(errno));
  return {};
}

}  // namespace zv::fsx
