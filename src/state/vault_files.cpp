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
#include "base/utf8.h"
#include "state/vault_text.h"

namespace zv::state::vault_files {

Result<bool> create_new_file(const fs::path& path, std::string_view bytes, unsigned mode) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return false;
  fs::path tmp = path;
  static std::atomic<unsigned> counter{0};
  tmp += ".new-" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
  int fd = fsx::open_file(tmp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return fail(fsx::os_error(errno));
  if (auto written = fsx::write_all(fd, bytes); !written) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return fail(written.error());
  }
  ::fsync(fd);
  ::close(fd);
  // link(2) never replaces, so a concurrent creator keeps its file.
  int rc = ::link(tmp.c_str(), path.c_str());
  int err = errno;
  ::unlink(tmp.c_str());
  if (rc == 0) return true;
  if (err == EEXIST) return false;
  return fail(fsx::os_error(err));
}

int move_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int err = errno;
  if (err != EINVAL && err != ENOSYS) return err;
  // File systems without the no-replace flag: link then unlink the source.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

fs::path conflict_name(const fs::path& path) {
  for (unsigned n = 1;; ++n) {
    fs::path candidate = path;
    candidate += ".conflict-" + std::to_string(n);
    struct stat st {};
    if (::lstat(candidate.c_str(), &st) != 0) return candidate;
  }
}

Status create_vault_dirs(AppHandle& app, const fs::path& dir) {
  if (auto data = app.app_data_dir(); data) {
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

namespace {

// A streamed reading's buffer: the bytes read and not yet handed on are
// buf[start, end), buf[0] being byte `offset` of the file.
struct LineBuffer {
  static constexpr size_t kChunk = 1 << 20;
  std::string buf = std::string(kChunk, '\0');
  size_t start = 0, end = 0;
  uint64_t offset = 0;

  // Moves what is left to the front, growing the buffer when a line fills it,
  // never past `most`.
  void make_room(uint64_t most) {
    if (start > 0) {
      std::memmove(buf.data(), buf.data() + start, end - start);
      end -= start;
      offset += start;
      start = 0;
    }
    if (end == buf.size()) buf.resize(std::min<uint64_t>(buf.size() * 2, most));
  }
  // Drops what is held, back to one chunk: a line past the bound is never
  // held.
  void drop() {
    offset += end;
    start = end = 0;
    std::string(kChunk, '\0').swap(buf);
  }
};

}  // namespace

Result<uint64_t> for_each_line_in(const fs::path& path, uint64_t from, std::optional<uint64_t> until,
                                  const fsx::LineBound& line, const StoredLines& to) {
  ZV_TRY(fd, fsx::open_line_file(path, O_RDONLY));
  if (::lseek(fd, static_cast<off_t>(from), SEEK_SET) < 0) {
    int err = errno;
    ::close(fd);
    return fail(fsx::os_error(err));
  }
  LineBuffer b;
  b.offset = from;
  uint64_t fed = from;                // just after the last line handed on
  // Where a line past the bound, being passed over, began; none while none is.
  constexpr uint64_t kNone = UINT64_MAX;
  uint64_t long_from = kNone;
  // Hands on the line that ends at buf[at].
  auto hand_on = [&](size_t at) {
    if (long_from == kNone) to.line(std::string_view(b.buf.data() + b.start, at - b.start));
    else if (to.past_bound) to.past_bound(long_from, b.offset + at - long_from);
    long_from = kNone;
  };
  int err = 0;
  for (;;) {
    // A line longer than the buffer: it grows up to what one line may hold
    // and one byte more, which is enough to tell it runs past.
    b.make_room(line.max_bytes + 1);
    size_t room = b.buf.size() - b.end;
    if (until) {
      const uint64_t read_to = b.offset + b.end;
      if (read_to >= *until) break;
      room = static_cast<size_t>(std::min<uint64_t>(room, *until - read_to));
    }
    ssize_t n = fsx::read_some(fd, b.buf.data() + b.end, room);
    if (n < 0) {
      err = errno;
      break;
    }
    if (n == 0) break;
    b.end += static_cast<size_t>(n);
    for (;;) {
      const void* nl = std::memchr(b.buf.data() + b.start, '\n', b.end - b.start);
      const size_t at = nl ? static_cast<size_t>(static_cast<const char*>(nl) - b.buf.data()) : b.end;
      if (long_from == kNone && at - b.start > line.max_bytes) long_from = b.offset + b.start;
      if (!nl) {
        if (long_from != kNone) b.drop();
        break;
      }
      hand_on(at);
      b.start = at + 1;
      fed = b.offset + b.start;
    }
  }
  ::close(fd);
  if (err) return fail(fsx::os_error(err));
  if (!until && (long_from != kNone || b.start < b.end)) {
    hand_on(b.end);
    fed = b.offset + b.end;
  }
  return fed;
}

Status for_each_line(const fs::path& path, const fsx::LineBound& line, const StoredLines& to) {
  ZV_TRY(for_each_line_in(path, 0, std::nullopt, line, to));
  return {};
}

Result<uint64_t> count_nonblank_lines(const fs::path& path, const fsx::LineBound& bound) {
  uint64_t lines = 0;
  ZV_TRY(for_each_line(path, bound,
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
    const ssize_t r = ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(at + got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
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
