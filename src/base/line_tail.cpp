#include "base/line_tail.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

namespace zv::fsx {

namespace {

// Exactly `n` bytes at `at`: under the writers' lock what lies before the
// file's end stays put.
Status read_at(int fd, char* buf, size_t n, uint64_t at) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(fd, buf + got, n - got, static_cast<off_t>(at + got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return fail(os_error(errno));
    if (r == 0) return fail("the file shrank while its end was read");
    got += static_cast<size_t>(r);
  }
  return {};
}

// Where the last line, whose text ends at `end`, begins: looked for no
// further back than a reader reads it, since a line past the bound is told
// by its first bound + 1 bytes. Nothing when it begins before that.
Result<std::optional<uint64_t>> last_line_start(int fd, uint64_t end, const LineBound& bound) {
  const uint64_t floor = end > bound.max_bytes + 1 ? end - (bound.max_bytes + 1) : 0;
  char buf[65536];
  for (uint64_t pos = end; pos > floor;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof buf, pos - floor));
    ZV_TRY(read_at(fd, buf, n, pos - n));
    if (const void* nl = ::memrchr(buf, '\n', n))
      return std::optional<uint64_t>(pos - n + static_cast<uint64_t>(static_cast<const char*>(nl) - buf) + 1);
    pos -= n;
  }
  if (floor == 0) return std::optional<uint64_t>(0);
  return std::optional<uint64_t>();
}

Result<bool> torn_before_fd(int fd, uint64_t line_bytes, uint64_t max_bytes) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(os_error(errno));
  const auto size = static_cast<uint64_t>(st.st_size);
  bool torn = false;
  if (size > 0) {
    char last = 0;
    ZV_TRY(read_at(fd, &last, 1, size - 1));
    torn = last != '\n';
  }
  const uint64_t grown = size + (torn ? 1 : 0) + line_bytes + 1;
  if (grown > max_bytes)
    return fail("with the line it would hold " + std::to_string(grown) + " bytes, more than its readers take (" +
                std::to_string(max_bytes) + "), so the line would not be read back");
  return torn;
}

Result<std::optional<TornLine>> torn_last_line_fd(int fd, const LineBound& bound) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(os_error(errno));
  const auto size = static_cast<uint64_t>(st.st_size);
  if (size == 0) return std::optional<TornLine>();
  char last = 0;
  ZV_TRY(read_at(fd, &last, 1, size - 1));
  if (last == '\n') return std::optional<TornLine>();
  ZV_TRY(start, last_line_start(fd, size, bound));
  if (!start || size - *start > bound.max_bytes) return std::optional<TornLine>(TornLine{.past_bound = true});
  TornLine torn{*start, std::string(static_cast<size_t>(size - *start), '\0')};
  ZV_TRY(read_at(fd, torn.bytes.data(), torn.bytes.size(), torn.at));
  return std::optional<TornLine>(std::move(torn));
}

// The file at `path` opened for a look at its end, as torn_before opens it:
// -1 when there is nothing there to look at (errno 0) or it fails.
int open_end(const std::filesystem::path& path) {
  int fd = open_file(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    // A link in its place is not a file of lines (see open_line_file): its
    // writer's own open refuses it in its words.
    if (errno == ENOENT || errno == ELOOP) errno = 0;
    return -1;
  }
  struct stat st {};
  // Not a regular file: its writer's own open refuses it in its words.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = 0;
    return -1;
  }
  return fd;
}

}  // namespace

Result<bool> torn_before(const std::filesystem::path& path, uint64_t line_bytes, uint64_t max_bytes) {
  int fd = open_end(path);
  if (fd < 0) {
    if (errno == 0) return false;
    return fail(os_error(errno));
  }
  auto out = torn_before_fd(fd, line_bytes, max_bytes);
  ::close(fd);
  return out;
}

Result<std::optional<TornLine>> torn_last_line(const std::filesystem::path& path, const LineBound& bound) {
  int fd = open_end(path);
  if (fd < 0) {
    if (errno == 0) return std::optional<TornLine>();
    return fail(os_error(errno));
  }
  auto out = torn_last_line_fd(fd, bound);
  ::close(fd);
  return out;
}

}  // namespace zv::fsx
