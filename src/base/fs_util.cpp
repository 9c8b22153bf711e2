/*
 * Wraps POSIX file calls in Status and Result: opening, bounded reading, appending, and replacing
 * a file through a temporary sibling. open_file does the opening for open_regular, which accepts
 * regular files only, and open_line_file adds the refusal of links. The whole-file writers all go
 * through write_then_rename, while read_text_lines runs read_file_lines and then decodable_lines.
 * System failures carry os_error's text, so errno is saved before a close or unlink can change it.
 */
#include "base/fs_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>

#include "base/line_stream.h"
#include "base/utf8.h"

namespace zv::fsx {

// Error 2 reads "No such file or directory (os error 2)" in the default locale.
std::string os_error(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

// Repeats a read that a signal interrupted. A count below `size` is normal and 0 means the end, so
// callers loop.
ssize_t read_some(int fd, char* buf, size_t size) {
  ssize_t n;
  do {
    n = ::read(fd, buf, size);
  } while (n < 0 && errno == EINTR);
  return n;
}

Status write_all(int fd, std::string_view bytes) {
  size_t off = 0;
  // write may take less than it was offered: if 6 of 10 bytes go out first, the next round offers
  // the last 4.
  while (off < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    off += static_cast<size_t>(n);
  }
  return {};
}

Status for_each_read(int fd, const std::function<Status(std::string_view)>& piece) {
  // One 1 MiB buffer serves every read, so a piece is valid only during its call; a callback that
  // needs it later must copy it.
  std::string buf(1 << 20, '\0');
  for (;;) {
    const ssize_t n = read_some(fd, buf.data(), buf.size());
    if (n < 0) return fail(os_error(errno));
    if (n == 0) return {};
    ZV_TRY(piece(std::string_view(buf.data(), static_cast<size_t>(n))));
  }
}

Status copy_rest(int from, int to) {
  return for_each_read(from, [to](std::string_view piece) { return write_all(to, piece); });
}

int open_file(const fs::path& path, int flags, unsigned mode) {
  if (!(flags & O_CREAT)) return ::open(path.c_str(), flags);
  // O_EXCL tells whether this call made the file. Only then is the mode set below; a file that was
  // already there keeps its own.
  int fd = ::open(path.c_str(), flags | O_EXCL, mode);
  if (fd >= 0) {
    // The umask narrowed the mode (or, at 000, left it as asked): either
    // way the file ends with the mode the caller named.
    (void)::fchmod(fd, mode);
    return fd;
  }
  // A caller that asked for O_EXCL itself wants an existing file to be a failure, so there is no
  // second open for it.
  if (errno != EEXIST || (flags & O_EXCL)) return -1;
  fd = ::open(path.c_str(), flags & ~O_CREAT);
  if (fd >= 0 || errno != ENOENT) return fd;
  // Removed between the two opens, or a dangling link: as open(2) would.
  return ::open(path.c_str(), flags, mode);
}

Status ensure_file(const fs::path& path, unsigned mode) {
  // O_NONBLOCK keeps a FIFO of that name from holding the open until a writer comes, and O_NOCTTY
  // keeps a terminal from becoming the controlling one.
  int fd = open_file(path, O_RDONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, mode);
  if (fd < 0) return fail(os_error(errno));
  ::close(fd);
  return {};
}

// The name stays in the target's directory because rename cannot cross file systems. The process
// id and the counter keep concurrent writers apart: the first call in process 42 turns "a.json"
// into "a.json.tmp-42-0".
fs::path temp_sibling(const fs::path& path) {
  static std::atomic<unsigned> counter{0};
  fs::path tmp = path;
  tmp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
  return tmp;
}

namespace {

std::unexpected<WriteFailure> step_failed(WriteStep step, std::string text) {
  return std::unexpected(WriteFailure{step, std::move(text)});
}

// Readers of `path` see the old content or the complete new one, since `fill` writes only to the
// sibling. The rename puts a new file in place, so the target takes on `mode`, and a link at
// `path` is replaced, not followed. A failed step removes the sibling and leaves the target as it
// was.
std::expected<void, WriteFailure> write_then_rename(const fs::path& path, const std::function<Status(int fd)>& fill,
                                                    unsigned mode) {
  fs::path tmp = temp_sibling(path);
  int fd = open_file(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return step_failed(WriteStep::Open, os_error(errno));
  auto st = fill(fd);
  // The content must reach the disk before the rename, or a crash could leave the final name on an
  // empty or partial file.
  if (st && ::fsync(fd) != 0) st = fail(os_error(errno));
  ::close(fd);
  if (!st) {
    ::unlink(tmp.c_str());
    return step_failed(WriteStep::Write, st.error());
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return step_failed(WriteStep::Rename, os_error(err));
  }
  return {};
}
}  // namespace

std::expected<void, WriteFailure> atomic_write_steps(const fs::path& path, std::string_view bytes, unsigned mode) {
  return write_then_rename(path, [bytes](int fd) { return write_all(fd, bytes); }, mode);
}

std::expected<void, WriteFailure> atomic_write_steps_with(const fs::path& path,
                                                          const std::function<Status(int fd)>& fill, unsigned mode) {
  return write_then_rename(path, fill, mode);
}

Status atomic_write_with(const fs::path& path, const std::function<Status(int fd)>& fill, unsigned mode) {
  auto written = write_then_rename(path, fill, mode);
  // The failed step is dropped here; callers that need to know it use the atomic_write_steps
  // variants.
  if (!written) return fail(std::move(written.error().text));
  return {};
}

Status atomic_write(const fs::path& path, std::string_view bytes, unsigned mode) {
  auto written = atomic_write_steps(path, bytes, mode);
  if (!written) return fail(std::move(written.error().text));
  return {};
}

Result<AppendFile> AppendFile::open(const fs::path& path, unsigned mode, bool create) {
  // With O_APPEND the system places each write at the current end of the file, whatever was added
  // since the open.
  int flags = O_WRONLY | O_APPEND | O_CLOEXEC | (create ? O_CREAT : 0);
  ZV_TRY(fd, open_line_file(path, flags, mode));
  return AppendFile(fd);
}

AppendFile::~AppendFile() {
  if (fd_ >= 0) ::close(fd_);
}

Status AppendFile::write_line(std::string_view line) {
  std::string buf;
  buf.reserve(line.size() + 1);
  // The line and its newline go out in a single write, so the newline is not left to a second call
  // that could fail alone.
  buf.append(line).push_back('\n');
  struct stat before {};
  bool have_size = ::fstat(fd_, &before) == 0;
  ssize_t n;
  do {
    n = ::write(fd_, buf.data(), buf.size());
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(buf.size())) return {};
  // A short write sets no errno; it is reported as a full disk.
  int err = n < 0 ? errno : ENOSPC;
  // Cuts off a partly written line, so that the next one does not join onto it: 40 bytes of a line
  // added to a 500-byte file make 540, cut back to 500.
  if (have_size) (void)::ftruncate(fd_, before.st_size);
  return fail(os_error(err));
}

Status AppendFile::write_all(std::string_view bytes) { return fsx::write_all(fd_, bytes); }

Status AppendFile::sync_data() {
  // fdatasync also writes a changed file size, but may leave out metadata such as the modification
  // time.
  if (::fdatasync(fd_) != 0) return fail(os_error(errno));
  return {};
}

Result<uint64_t> AppendFile::size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return fail(os_error(errno));
  return static_cast<uint64_t>(st.st_size);
}

// A length beyond the end would extend the file with zero bytes. The sync makes the cut itself
// last through a crash.
Status AppendFile::truncate_to(uint64_t length) {
  if (::ftruncate(fd_, static_cast<off_t>(length)) != 0) return fail(os_error(errno));
  return sync_data();
}

Status append_line(const fs::path& path, std::string_view line, unsigned mode) {
  ZV_TRY(file, AppendFile::open(path, mode));
  return file.write_line(line);
}

namespace {

std::string_view kind_of(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISDIR(mode)) return "a folder";
  // Reached only with a mode from lstat; stat and fstat report what a link points to.
  if (S_ISLNK(mode)) return "a symbolic link";
  return "not a file";
}

std::string not_regular(mode_t mode) { return "not a regular file (" + std::string(kind_of(mode)) + ")"; }

std::string too_long(uint64_t size, uint64_t max) {
  return "a file of " + std::to_string(size) + " bytes, more than " + std::to_string(max);
}

}  // namespace

Result<int> open_regular(const fs::path& path, int flags, unsigned mode) {
  // Without O_NONBLOCK, opening a FIFO could wait forever for its other end, before its kind can
  // be checked.
  int fd = open_file(path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
  if (fd < 0) {
    int err = errno;
    // Opened for writing without a reader, a FIFO answers ENXIO: say what it is.
    struct stat st {};
    if (err == ENXIO && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return fail(not_regular(st.st_mode));
    // Not followed, a link answers ELOOP, as a loop of links on the way does.
    if (err == ELOOP && (flags & O_NOFOLLOW) && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      return fail(not_regular(st.st_mode));
    return fail(os_error(err));
  }
  struct stat st {};
  // Asks about the file actually opened, whatever the path names by now.
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return fail(os_error(err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(not_regular(st.st_mode));
  }
  // Non-blocking mode was for the open alone; it is taken off again unless the caller asked for
  // it.
  if (!(flags & O_NONBLOCK)) {
    int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0) (void)::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  }
  return fd;
}

// O_NOFOLLOW refuses a link only as the last part of the path; links among the parent folders are
// still followed.
Result<int> open_line_file(const fs::path& path, int flags, unsigned mode) {
  return open_regular(path, flags | O_NOFOLLOW, mode);
}

bool entry_exists(const fs::path& path) {
  struct stat st {};
  // lstat does not follow links, so a dangling one counts as existing. A path that cannot be
  // looked up for other reasons answers false too.
  return ::lstat(path.c_str(), &st) == 0;
}

Result<std::string> read_file(const fs::path& path, uint64_t max_bytes) {
  ZV_TRY(fd, open_regular(path, O_RDONLY));
  struct stat st {};
  // The size is only a first estimate: files under /proc may report 0 and still have content,
  // which the loops below read.
  size_t expected = ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
  if (expected > max_bytes) {
    ::close(fd);
    return fail(too_long(expected, max_bytes));
  }
  std::string out;
  size_t used = 0;
  int err = 0;
  // One byte of room beyond the known size shows whether the file grew.
  out.resize_and_overwrite(expected + 1, [&](char* buf, size_t cap) {
    // For a 100-byte file `cap` is 101: after 100 bytes a read of 0 ends the loop, while a 101st
    // byte sends the rest to the loop below.
    while (used < cap) {
      ssize_t n = read_some(fd, buf + used, cap - used);
      if (n < 0) {
        err = errno;
        break;
      }
      if (n == 0) break;
      used += static_cast<size_t>(n);
    }
    return used;
  });
  if (!err && used > expected) {
    char buf[65536];
    for (;;) {
      ssize_t n = read_some(fd, buf, sizeof buf);
      if (n < 0) {
        err = errno;
        break;
      }
      if (n == 0) break;
      out.append(buf, static_cast<size_t>(n));
      // Checked after each piece, so a file that keeps growing is given up rather than read
      // without end.
      if (out.size() > max_bytes) {
        ::close(fd);
        return fail(too_long(out.size(), max_bytes) + " (it grew while it was read)");
      }
    }
  }
  ::close(fd);
  if (err) return fail(os_error(err));
  return out;
}

Result<std::string> read_file_lines(const fs::path& path, const LineBound& line, uint64_t max_bytes) {
  struct stat st {};
  // Used only to reserve memory; the bound is enforced on the bytes kept, so a larger file passes
  // when enough of it is skipped.
  const uint64_t size = ::stat(path.c_str(), &st) == 0 && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  // Room for what may be kept is only reserved: what a line passed over
  // leaves unused is never touched.
  std::string out;
  out.reserve(static_cast<size_t>(std::min(size, max_bytes)) + 1);
  bool over = false;        // the lines kept hold more than max_bytes
  bool last_kept = false;   // the last line handed on is in `out`
  char last_byte = '\n';    // the last byte read
  ZV_TRY(for_each_line(path, line,
                       {.line = [&](std::string_view l) {
                          out.append(l).push_back('\n');
                          // The newline just added may not be in the file, so one byte over is let
                          // through here. With a bound of 10, a last line of 10 bytes makes 11 and
                          // drops to 10 below; had the file held that newline, the final check
                          // would refuse it.
                          over = out.size() > max_bytes + 1;
                          last_kept = true;
                        },
                        .past_bound = [&](uint64_t, uint64_t) { last_kept = false; },
                        .bytes = [&](std::string_view b) { last_byte = b.back(); },
                        .enough = [&] { return over; }}));
  // A last line without its line feed is kept as it is stored.
  if (last_kept && last_byte != '\n') out.pop_back();
  if (out.size() > max_bytes) return fail("its lines hold more than " + std::to_string(max_bytes) + " bytes");
  return out;
}

bool decodable_line(std::string_view line) { return utf8::is_valid(line); }

std::string decodable_lines(std::string text) {
  // Most files hold no such line: they are handed on as they were read.
  if (utf8::is_valid(text)) return text;
  // Closes the gaps in place: `kept` is where the next good line goes and never passes `start`.
  // With "ab\n", three bytes of a bad line and "cd\n", the last line moves from 6 to 3 and the
  // text ends 6 long.
  size_t kept = 0;
  for (size_t start = 0; start < text.size();) {
    const size_t nl = text.find('\n', start);
    const size_t end = nl == std::string::npos ? text.size() : nl + 1;
    const std::string_view line(text.data() + start, (nl == std::string::npos ? end : nl) - start);
    if (decodable_line(line)) {
      std::memmove(text.data() + kept, text.data() + start, end - start);
      kept += end - start;
    }
    start = end;
  }
  text.resize(kept);
  return text;
}

Result<std::string> read_text_lines(const fs::path& path, const LineBound& line, uint64_t max_bytes) {
  ZV_TRY(text, read_file_lines(path, line, max_bytes));
  // The byte bound was applied before this, so lines dropped here have counted towards it.
  return decodable_lines(std::move(text));
}

// Works from the top down by calling itself for the parent first. With only "a" present, "a/b/c"
// makes "a/b" and then "a/b/c", both with `mode`; folders already there keep theirs.
Status create_dirs(const fs::path& path, unsigned mode) {
  if (path.empty()) return {};
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    // A plain file where a directory belongs is an error here, not later
    // under another name when the first file inside it cannot be made.
    if (!S_ISDIR(st.st_mode)) return fail(os_error(ENOTDIR));
    return {};
  }
  // The root is its own parent, so the comparison ends the recursion there.
  if (path.has_parent_path() && path.parent_path() != path) {
    auto parent = create_dirs(path.parent_path(), mode);
    if (!parent) return parent;
  }
  if (::mkdir(path.c_str(), mode) != 0) {
    if (errno != EEXIST) return fail(os_error(errno));
    // Made meanwhile by someone else, or a dangling link: only a folder will do.
    if (::stat(path.c_str(), &st) != 0) return fail(os_error(EEXIST));
    if (!S_ISDIR(st.st_mode)) return fail(os_error(ENOTDIR));
    return {};
  }
  // mkdir applies the umask; the folder gets the mode asked for regardless.
  if (::chmod(path.c_str(), mode) != 0) return fail(os_error(errno));
  return {};
}

}  // namespace zv::fsx
