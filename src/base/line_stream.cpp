#include "base/line_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace zv::fsx {

namespace fs = std::filesystem;

namespace {

// A streamed reading's buffer: the bytes read and not yet handed on are
// buf[start, end), buf[0] being byte `offset` of the file. Its memory is
// taken as it is read into, never filled ahead: a buffer that may hold one
// line's bound costs what the longest line read so far holds.
struct LineBuffer {
  static constexpr size_t kChunk = 1 << 20;
  std::unique_ptr<char, decltype(&std::free)> buf{take(kChunk), &std::free};
  size_t room = kChunk;
  size_t start = 0, end = 0;
  uint64_t offset = 0;

  static char* take(size_t n) {
    auto* p = static_cast<char*>(std::malloc(n));
    if (!p) throw std::bad_alloc();
    return p;
  }
  char* data() { return buf.get(); }
  size_t size() const { return room; }

  // Moves what is left to the front. A line that fills the buffer makes it
  // as large as `most` at once: the bytes already read move once, where
  // doubling would hold a copy beside each larger buffer.
  void make_room(uint64_t most) {
    if (start > 0) {
      std::memmove(data(), data() + start, end - start);
      end -= start;
      offset += start;
      start = 0;
    }
    if (end == room && room < most) {
      auto* grown = static_cast<char*>(std::realloc(buf.get(), static_cast<size_t>(most)));
      if (!grown) throw std::bad_alloc();
      (void)buf.release();
      buf.reset(grown);
      room = static_cast<size_t>(most);
    }
  }
  // Drops what is held, back to one chunk: a line past the bound is never
  // held.
  void drop() {
    offset += end;
    start = end = 0;
    buf.reset(take(kChunk));
    room = kChunk;
  }
};

}  // namespace

Result<uint64_t> for_each_line_in(const fs::path& path, uint64_t from, std::optional<uint64_t> until,
                                  const LineBound& line, const StoredLines& to) {
  ZV_TRY(fd, open_line_file(path, O_RDONLY));
  if (::lseek(fd, static_cast<off_t>(from), SEEK_SET) < 0) {
    int err = errno;
    ::close(fd);
    return fail(os_error(err));
  }
  LineBuffer b;
  b.offset = from;
  uint64_t fed = from;                // just after the last line handed on
  // Where a line past the bound, being passed over, began; none while none is.
  constexpr uint64_t kNone = UINT64_MAX;
  uint64_t long_from = kNone;
  // Hands on the line that ends at buf[at]; answers whether the reader has
  // had enough.
  auto hand_on = [&](size_t at) {
    if (long_from == kNone) to.line(std::string_view(b.data() + b.start, at - b.start));
    else if (to.past_bound) to.past_bound(long_from, b.offset + at - long_from);
    long_from = kNone;
    return to.enough && to.enough();
  };
  int err = 0;
  bool enough = false;
  while (!enough) {
    // A line longer than the buffer: it grows up to what one line may hold
    // and one byte more, which is enough to tell it runs past.
    b.make_room(line.max_bytes + 1);
    size_t room = b.size() - b.end;
    if (until) {
      const uint64_t read_to = b.offset + b.end;
      if (read_to >= *until) break;
      room = static_cast<size_t>(std::min<uint64_t>(room, *until - read_to));
    }
    ssize_t n = read_some(fd, b.data() + b.end, room);
    if (n < 0) {
      err = errno;
      break;
    }
    if (n == 0) break;
    if (to.bytes) to.bytes(std::string_view(b.data() + b.end, static_cast<size_t>(n)));
    b.end += static_cast<size_t>(n);
    while (!enough) {
      const void* nl = std::memchr(b.data() + b.start, '\n', b.end - b.start);
      const size_t at = nl ? static_cast<size_t>(static_cast<const char*>(nl) - b.data()) : b.end;
      if (long_from == kNone && at - b.start > line.max_bytes) long_from = b.offset + b.start;
      if (!nl) {
        if (long_from != kNone) b.drop();
        break;
      }
      enough = hand_on(at);
      b.start = at + 1;
      fed = b.offset + b.start;
    }
  }
  ::close(fd);
  if (err) return fail(os_error(err));
  if (!enough && !until && (long_from != kNone || b.start < b.end)) {
    hand_on(b.end);
    fed = b.offset + b.end;
  }
  return fed;
}

Status for_each_line(const fs::path& path, const LineBound& line, const StoredLines& to) {
  ZV_TRY(for_each_line_in(path, 0, std::nullopt, line, to));
  return {};
}

Status for_each_piece(const fs::path& path, uint64_t at, uint64_t n, const Piece& piece) {
  ZV_TRY(fd, open_line_file(path, O_RDONLY));
  auto out = for_each_piece(fd, at, n, piece);
  ::close(fd);
  return out;
}

Status for_each_piece(int fd, uint64_t at, uint64_t n, const Piece& piece) {
  std::string buf(static_cast<size_t>(std::min<uint64_t>(n, 1 << 20)), '\0');
  Status out;
  bool more = true;
  for (uint64_t done = 0; out && more && done < n;) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buf.size(), n - done));
    const ssize_t r = ::pread(fd, buf.data(), want, static_cast<off_t>(at + done));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) out = fail(os_error(errno));
    else if (r == 0) out = fail("the file shrank while it was read");
    else if (auto go_on = piece(std::string_view(buf.data(), static_cast<size_t>(r))); !go_on) {
      out = fail(go_on.error());
    } else {
      more = *go_on;
      done += static_cast<uint64_t>(r);
    }
  }
  return out;
}

Result<bool> span_holds(const fs::path& path, uint64_t at, uint64_t n, std::string_view needle) {
  if (needle.empty()) return true;
  // The end of the piece before, where a needle cut between two pieces begins.
  std::string carry;
  bool found = false;
  ZV_TRY(for_each_piece(path, at, n, [&](std::string_view piece) -> Result<bool> {
    carry.append(piece);
    found = carry.find(needle) != std::string::npos;
    if (carry.size() >= needle.size()) carry.erase(0, carry.size() - (needle.size() - 1));
    return !found;
  }));
  return found;
}

}  // namespace zv::fsx
