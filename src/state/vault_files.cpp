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

Result<uint64_t> for_each_line_in(const fs::path& path, uint64_t from, std::optional<uint64_t> until,
                                   const fsx::LineBound& line, const std::function<void(std::string_view)>& f,
                                   const UndecodableLine& undecodable) {
  ZV_TRY(fd, fsx::open_line_file(path, O_RDONLY));
  if (::lseek(fd, static_cast<off_t>(from), SEEK_SET) < 0) {
    int err = errno;
    ::close(fd);
    return fail(fsx::os_error(err));
  }
  constexpr size_t kChunk = 1 << 20;
  std::string buf(kChunk, '\0');
  size_t start = 0, end = 0;  // unread bytes are buf[start, end)
  uint64_t offset = from;     // of buf[0] in the file
  uint64_t fed = from;        // just after the last line fed
  auto emit = [&](std::string_view line) {
    if (fsx::decodable_line(line)) f(line);
    else if (undecodable) undecodable();
  };
  int err = 0;
  for (;;) {
    if (start > 0) {
      std::memmove(buf.data(), buf.data() + start, end - start);
      end -= start;
      offset += start;
      start = 0;
    }
    // A line longer than the buffer: it grows, never past what one line may
    // hold and one byte more, which is enough to refuse it.
    if (end == buf.size()) buf.resize(std::min<uint64_t>(buf.size() * 2, line.max_bytes + 1));
    size_t room = buf.size() - end;
    if (until) {
      uint64_t read_to = offset + end;
      if (read_to >= *until) break;
      room = static_cast<size_t>(std::min<uint64_t>(room, *until - read_to));
    }
    ssize_t n = fsx::read_some(fd, buf.data() + end, room);
    if (n < 0) {
      err = errno;
      break;
    }
    if (n == 0) break;
    end += static_cast<size_t>(n);
    for (;;) {
      const void* nl = std::memchr(buf.data() + start, '\n', end - start);
      size_t at = nl ? static_cast<size_t>(static_cast<const char*>(nl) - buf.data()) : end;
      if (at - start > line.max_bytes) {
        ::close(fd);
        return fail(fsx::line_too_long(offset + start, line));
      }
      if (!nl) break;
      emit(std::string_view(buf.data() + start, at - start));
      start = at + 1;
      fed = offset + start;
    }
  }
  ::close(fd);
  if (err) return fail(fsx::os_error(err));
  if (!until && start < end) {
    emit(std::string_view(buf.data() + start, end - start));
    fed = offset + end;
  }
  return fed;
}

Status for_each_line(const fs::path& path, const fsx::LineBound& line, const std::function<void(std::string_view)>& f,
                     const UndecodableLine& undecodable) {
  ZV_TRY(for_each_line_in(path, 0, std::nullopt, line, f, undecodable));
  return {};
}

Result<uint64_t> count_nonblank_lines(const fs::path& path, const fsx::LineBound& bound) {
  uint64_t lines = 0;
  ZV_TRY(for_each_line(
      path, bound, [&](std::string_view line) { if (!utf8::trim_whitespace(line).empty()) ++lines; },
      [&] { ++lines; }));
  return lines;
}

}  // namespace zv::state::vault_files
