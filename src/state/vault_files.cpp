/*
 * Puts files in place without replacing what is there, and reads them back with checks on their
 * text or length. New content goes through filled_temp() into a temporary sibling, and link(2)
 * then gives it the final name or fails when that name is taken; the temporary name is removed
 * afterwards. On a taken name create_new_file() answers false, while place_new_file() compares
 * contents and turns to conflict_name(). No lock is taken here, so the link or rename itself
 * decides who gets a name, not an earlier look at the path.
 */
#include "state/vault_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>

#include "base/fs_util.h"
#include "base/line_stream.h"
#include "base/utf8.h"
#include "state/vault_text.h"

namespace zv::state::vault_files {

namespace {

// A new sibling of `path` holding what `fill` wrote, flushed, for a link to
// give it its name; removed again when `fill` fails.
Result<fs::path> filled_temp(const fs::path& path, const Fill& fill, unsigned mode) {
  fs::path tmp = path;
  static std::atomic<unsigned> counter{0};
  // The process id separates processes and the counter separates calls within one. Being a sibling
  // keeps the file on the file system of its target, which link(2) requires.
  tmp += ".new-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
  int fd = fsx::open_file(tmp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return fail(fsx::os_error(errno));
  if (auto written = fill(fd); !written) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return fail(written.error());
  }
  ::fsync(fd);
  ::close(fd);
  return tmp;
}

// Whether the two files hold the same bytes, read a piece at a time; a file
// that cannot be read holds none the same.
bool same_bytes(const fs::path& a, const fs::path& b) {
  struct stat sa {}, sb {};
  // Differing sizes settle the answer without reading; equal ones let the size of a bound the
  // reading of both.
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0 || sa.st_size != sb.st_size) return false;
  auto fa = fsx::open_regular(a, O_RDONLY);
  if (!fa) return false;
  auto fb = fsx::open_regular(b, O_RDONLY);
  if (!fb) {
    ::close(*fa);
    return false;
  }
  uint64_t at = 0;
  // A difference is returned as a failure, so a value at the end means every piece matched. A
  // short read from b counts as a difference too.
  auto same = fsx::for_each_piece(*fa, 0, static_cast<uint64_t>(sa.st_size), [&](std::string_view piece) -> Result<bool> {
    std::string other(piece.size(), '\0');
    const ssize_t r = ::pread(*fb, other.data(), other.size(), static_cast<off_t>(at));
    at += piece.size();
    return r == static_cast<ssize_t>(piece.size()) && other == piece ? Result<bool>(true) : fail("differs");
  });
  ::close(*fa);
  ::close(*fb);
  return same.has_value();
}

}  // namespace

Result<bool> create_new_file(const fs::path& path, std::string_view bytes, unsigned mode) {
  struct stat st {};
  // Spares writing the temporary file when the name is already taken; a dangling link counts as
  // taken, as lstat does not follow it.
  if (::lstat(path.c_str(), &st) == 0) return false;
  ZV_TRY(tmp, filled_temp(path, [bytes](int fd) { return fsx::write_all(fd, bytes); }, mode));
  // link(2) never replaces, so a concurrent creator keeps its file.
  int rc = ::link(tmp.c_str(), path.c_str());
  // Saved at once, since the unlink below may overwrite errno.
  int err = errno;
  ::unlink(tmp.c_str());
  if (rc == 0) return true;
  if (err == EEXIST) return false;
  return fail(fsx::os_error(err));
}

Result<fs::path> place_new_file(const fs::path& path, const Fill& fill, unsigned mode) {
  ZV_TRY(tmp, filled_temp(path, fill, mode));
  // link(2) never replaces, so a file another run left keeps its place.
  for (fs::path to = path;; to = conflict_name(path)) {
    const int err = ::link(tmp.c_str(), to.c_str()) == 0 ? 0 : errno;
    // Only the file at path itself is compared. If it differs and ".conflict-1" is taken as well,
    // the new file becomes ".conflict-2".
    if (err == 0 || (err == EEXIST && to == path && same_bytes(tmp, path))) {
      ::unlink(tmp.c_str());
      return to;
    }
    // Only a taken name is worth another round; EEXIST on a conflict name means someone took it
    // after the lookup, and the next round looks for a new one.
    if (err != EEXIST) {
      ::unlink(tmp.c_str());
      return fail(fsx::os_error(err));
    }
  }
}

int move_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int err = errno;
  // These two codes lead to the fallback; any other, EEXIST among them, is the caller's answer.
  if (err != EINVAL && err != ENOSYS) return err;
  // File systems without the no-replace flag: link then unlink the source.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

fs::path conflict_name(const fs::path& path) {
  // The name is free only at the moment of the look and is not reserved, so the caller must still
  // create it without replacing.
  for (unsigned n = 1;; ++n) {
    fs::path candidate = path;
    candidate += ".conflict-" + std::to_string(n);
    struct stat st {};
    if (::lstat(candidate.c_str(), &st) != 0) return candidate;
  }
}

Status create_vault_dirs(AppHandle& app, const fs::path& dir) {
  if (auto data = app.app_data_dir(); data) {
    // Made first, because the call below would otherwise create a missing data directory as a mere
    // ancestor, without the private mode.
    if (auto st = fsx::create_dirs(*data, 0700); !st) return st;
  }
  return fsx::create_dirs(dir);
}

bool present(const fs::path& path) { return fsx::entry_exists(path); }

Result<std::string> read_text(const fs::path& path) {
  ZV_TRY(text, fsx::read_file(path));
  if (!utf8::is_valid(text)) return fail(std::string(utf8::kNotUtf8));
  return text;
}

Result<uint64_t> count_nonblank_lines(const fs::path& path, const fsx::LineBound& bound) {
  uint64_t lines = 0;
  // A line past the bound is counted without a blank test, as the callback gets only numbers and
  // not its text.
  ZV_TRY(fsx::for_each_line(path, bound,
                       {.line = [&](std::string_view line) { if (!utf8::is_blank(line)) ++lines; },
                        .past_bound = [&](uint64_t, uint64_t) { ++lines; }}));
  return lines;
}

Result<std::string> read_bytes_at(const fs::path& path, uint64_t at, uint64_t n) {
  ZV_TRY(fd, fsx::open_line_file(path, O_RDONLY));
  std::string bytes(static_cast<size_t>(n), '\0');
  size_t got = 0;
  int err = 0;
  while (got < bytes.size()) {
    // pread may deliver less than asked: for n = 10, a first read of 6 is followed by one for 4
    // bytes at at + 6.
    const ssize_t r = ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(at + got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      // Zero marks the end of the file, which selects the "shrank" message below instead of a
      // system error.
      err = r < 0 ? errno : 0;
      break;
    }
    got += static_cast<size_t>(r);
  }
  ::close(fd);
  if (got < bytes.size()) return fail(err ? fsx::os_error(err) : "the file shrank while it was read");
  return bytes;
}

}  // namespace zv::state::vault_files
