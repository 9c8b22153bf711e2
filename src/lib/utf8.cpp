/*
 * Strict UTF-8 decoding and the text operations built on it. Validation, trimming and collapsing
 * walk the text through one internal decoder, which gives a code point's byte length or 0 for
 * malformed bytes; each caller has its own answer to that 0: fail, stop or go on byte by byte.
 * Encoding goes the other way. No state is kept between calls, and trimming returns a view into
 * the caller's bytes, which must outlive it.
 */
#include "lib/utf8.h"

#include <cstdint>

namespace zv::utf8 {

namespace {

// Decodes one code point at `pos`; returns its length, or 0 when malformed.
size_t decode(std::string_view s, size_t pos, uint32_t& cp) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  // Read before the bounds check below, so `pos` must be less than `s.size()`.
  unsigned char b0 = byte(pos);
  size_t len;
  uint32_t min;
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    // The low bits of the lead byte start the value, and `min` is the smallest code point that
    // needs this length. E2 82 AC starts as 0x2, then becomes 0x82 and 0x20AC.
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (pos + len > s.size()) return 0;
  for (size_t i = 1; i < len; ++i) {
    unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // `min` catches overlong forms: C0 80 decodes to 0, below 0x80, and is refused.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

}  // namespace

bool is_white_space(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

size_t decode_at(std::string_view text, size_t pos, uint32_t& cp) { return decode(text, pos, cp); }

std::string collapse_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_space = false;
  uint32_t cp;
  for (size_t pos = 0; pos < text.size();) {
    size_t n = decode(text, pos, cp);
    // A malformed byte counts as a non-space of length 1, so it is copied unchanged and the loop
    // still advances.
    if (n == 0) n = 1, cp = 0xFFFD;
    if (is_white_space(cp)) {
      // The space is held until another word follows, so leading and trailing runs write nothing.
      pending_space = !out.empty();
    } else {
      if (pending_space) out.push_back(' ');
      pending_space = false;
      out.append(text.substr(pos, n));
    }
    pos += n;
  }
  return out;
}

bool is_valid(std::string_view bytes) {
  uint32_t cp;
  for (size_t pos = 0; pos < bytes.size();) {
    size_t n = decode(bytes, pos, cp);
    if (n == 0) return false;
    pos += n;
  }
  return true;
}

std::string_view trim_whitespace(std::string_view text) {
  size_t start = 0;
  uint32_t cp;
  while (start < text.size()) {
    size_t n = decode(text, start, cp);
    if (n == 0 || !is_white_space(cp)) break;
    start += n;
  }
  size_t end = text.size();
  while (end > start) {
    // Step back to the start of the last code point.
    size_t begin = end - 1;
    while (begin > start && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80) --begin;
    size_t n = decode(text, begin, cp);
    // The bytes stepped over must form exactly one code point; stray continuation bytes fail this
    // and stay in the text.
    if (n != end - begin || !is_white_space(cp)) break;
    end = begin;
  }
  return text.substr(start, end - start);
}

void append(std::string& out, unsigned cp) {
  // U+00E9 takes the two-byte branch: 0xC0 | 3, then 0x80 | 0x29, giving C3 A9.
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

}  // namespace zv::utf8
