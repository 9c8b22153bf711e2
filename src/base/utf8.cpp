/*
 * Decodes, checks, trims, splits and encodes UTF-8 held in plain byte strings. Decoding rests on
 * sequence_at, whose signed result tells a good sequence (its length) from a bad one (minus the
 * bytes to skip); the validity check, lossy decoding and scalar walk each turn that sign into
 * their own answer. Trimming peels one character at a time off either end of a view, while
 * collapsing walks forward by scalars. Nothing is kept between calls, and returned views point
 * into the caller's bytes, which must outlive them.
 */
#include "base/utf8.h"

#include <cstdint>
#include <cstring>

namespace zv::utf8 {

int sequence_at(std::string_view s, std::size_t i, char32_t* cp) {
  auto b = [&](std::size_t k) { return static_cast<uint8_t>(s[k]); };
  // Read without a bounds check, so `i` must be below s.size().
  uint8_t c = b(i);
  if (c < 0x80) {
    if (cp) *cp = c;
    return 1;
  }
  int need;
  // Bounds for the second byte only. After E0 it starts at A0, as E0 80 80 would be an overlong
  // form; after ED it ends at 9F, as ED A0 would begin a surrogate; F0 and F4 likewise keep out
  // overlongs and values above U+10FFFF.
  uint8_t lo = 0x80, hi = 0xBF;
  char32_t v;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1, v = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2, v = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3, v = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  for (int k = 1; k <= need; ++k) {
    // The k bytes before this one fitted, so they alone are the bad part: E2 82 41 gives -2, and
    // 41 is then read afresh as "A".
    if (i + k >= s.size()) return -k;
    uint8_t t = b(i + k);
    if (t < lo || t > hi) return -k;
    lo = 0x80, hi = 0xBF;
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    v = (v << 6) | (t & 0x3F);
  }
  if (cp) *cp = v;
  return need + 1;
}

std::optional<std::size_t> first_invalid(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Skip ASCII eight bytes at a time; day files and stored texts are almost
    // all ASCII.
    while (bytes.size() - i >= 8) {
      uint64_t w;
      std::memcpy(&w, bytes.data() + i, 8);
      // The mask picks the top bit of each byte, so byte order does not matter. Any non-ASCII byte
      // hands the block to sequence_at, which takes it one character at a time.
      if (w & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= bytes.size()) break;
    int n = sequence_at(bytes, i);
    if (n < 0) return i;
    i += static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

std::string decode_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    int n = sequence_at(bytes, i);
    if (n > 0) {
      out.append(bytes.substr(i, static_cast<std::size_t>(n)));
      i += static_cast<std::size_t>(n);
    } else {
      out.append("\xEF\xBF\xBD");
      i += static_cast<std::size_t>(-n);
    }
  }
  return out;
}

std::size_t decode_at(std::string_view text, std::size_t pos, uint32_t& cp) {
  char32_t c = 0;
  int n = sequence_at(text, pos, &c);
  if (n < 0) return 0;
  cp = c;
  return static_cast<std::size_t>(n);
}

char32_t next_scalar(std::string_view s, std::size_t& pos) {
  char32_t cp = 0;
  int n = sequence_at(s, pos, &cp);
  if (n < 0) {
    // Steps one byte, not the whole bad part as decode_lossy does: E2 82 41 walks as U+FFFD,
    // U+FFFD, "A", where decode_lossy writes a single U+FFFD before the "A".
    ++pos;
    return 0xFFFD;
  }
  pos += static_cast<std::size_t>(n);
  return cp;
}

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < s.size(); ++n) next_scalar(s, pos);
  return n;
}

std::string_view prefix_on_boundary(std::string_view s, std::size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  // s[end] exists because `s` is longer than the limit, and the walk back stops at 0 at the
  // latest. For 61 E2 82 AC and a limit of 3 it backs up to 1 and keeps just "a".
  std::size_t end = max_bytes;
  while (!is_char_boundary(s, end)) --end;
  return s.substr(0, end);
}

std::string clipped(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  // The limit covers the quoted part alone; the ellipsis and byte count come on top of it.
  std::string out(prefix_on_boundary(text, max_bytes));
  out += "\u2026 (" + std::to_string(text.size()) + " bytes)";
  return out;
}

bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

namespace {

bool is_ascii_space(uint8_t c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// Bytes of the White_Space character `s` starts with, or 0.
std::size_t leading_space(std::string_view s) {
  auto first = static_cast<uint8_t>(s.front());
  if (first < 0x80) return is_ascii_space(first) ? 1 : 0;
  char32_t cp = 0;
  int n = sequence_at(s, 0, &cp);
  return n > 0 && is_white_space(cp) ? static_cast<std::size_t>(n) : 0;
}

// Bytes of the White_Space character `s` ends with, or 0. A lead byte is never
// a continuation byte, so a sequence found by stepping back from the end is
// the one a forward walk would decode there.
std::size_t trailing_space(std::string_view s) {
  auto last = static_cast<uint8_t>(s.back());
  if (last < 0x80) return is_ascii_space(last) ? 1 : 0;
  std::size_t lead = s.size() - 1;
  while (lead > 0 && s.size() - lead < 4 && !is_char_boundary(s, lead)) --lead;
  char32_t cp = 0;
  int n = sequence_at(s, lead, &cp);
  // The sequence must end exactly at the end of the text. In C2 A0 80 the step back finds C2 A0, a
  // space, but the stray 80 after it is text, so nothing is trimmed.
  if (n <= 0 || lead + static_cast<std::size_t>(n) != s.size() || !is_white_space(cp)) return 0;
  return static_cast<std::size_t>(n);
}

}  // namespace

std::string_view trim_leading_whitespace(std::string_view text) {
  while (!text.empty()) {
    std::size_t n = leading_space(text);
    if (n == 0) break;
    text.remove_prefix(n);
  }
  return text;
}

std::string_view trim_whitespace(std::string_view text) {
  text = trim_leading_whitespace(text);
  while (!text.empty()) {
    std::size_t n = trailing_space(text);
    if (n == 0) break;
    text.remove_suffix(n);
  }
  return text;
}

std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t at = text.find(sep, start);
    out.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

std::string collapse_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_space = false;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t start = pos;
    char32_t cp = next_scalar(text, pos);
    if (is_white_space(cp)) {
      // A space is only noted here and written before the next word, so leading and trailing runs
      // leave nothing behind.
      pending_space = !out.empty();
    } else {
      if (pending_space) out.push_back(' ');
      pending_space = false;
      // Copies the source bytes rather than encoding `cp`, so an ill-formed byte stays as it was
      // instead of becoming U+FFFD.
      out.append(text.substr(start, pos - start));
    }
  }
  return out;
}

void append(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::expected<std::string, std::string> from_utf16(std::string_view bytes, bool big_endian) {
  if (bytes.size() % 2 != 0) return std::unexpected(std::string("odd number of bytes"));
  auto unit = [&](size_t i) -> unsigned {
    auto b0 = static_cast<uint8_t>(bytes[i]), b1 = static_cast<uint8_t>(bytes[i + 1]);
    return big_endian ? (b0 << 8 | b1) : (b1 << 8 | b0);
  };
  std::string out;
  out.reserve(bytes.size() / 2 * 3 / 2);
  for (size_t i = 0; i < bytes.size(); i += 2) {
    unsigned u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
      unsigned lo = unit(i + 2);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. The extra step of 2 below skips the
        // low half, which the loop would otherwise report as unpaired.
        append(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        i += 2;
        continue;
      }
    }
    if (u >= 0xD800 && u <= 0xDFFF) return std::unexpected("unpaired surrogate at byte " + std::to_string(i));
    append(out, u);
  }
  return out;
}

}  // namespace zv::utf8
