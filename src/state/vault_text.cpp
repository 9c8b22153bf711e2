#include "state/vault_text.h"

#include <cstdint>
#include <cstring>

namespace zv::state::vault_text {

bool is_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    // Skip ASCII eight bytes at a time; day files are almost all ASCII.
    while (end - p >= 8) {
      uint64_t w;
      std::memcpy(&w, p, 8);
      if (w & 0x8080808080808080ULL) break;
      p += 8;
    }
    if (p >= end) break;
    unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int n;
    uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (end - p <= n) return false;
    for (int i = 1; i <= n; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    if (n == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) return false;
    if (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) return false;
    p += n + 1;
  }
  return true;
}

namespace {

bool ascii_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

// Length of a multi-byte white-space character ending at `end`, or 0.
size_t ws_suffix(std::string_view s) {
  auto at = [&](size_t back) { return static_cast<unsigned char>(s[s.size() - back]); };
  if (s.size() >= 2 && at(2) == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) return 2;
  if (s.size() >= 3) {
    unsigned char a = at(3), b = at(2), c = at(1);
    if (a == 0xE1 && b == 0x9A && c == 0x80) return 3;                                  // U+1680
    if (a == 0xE2 && b == 0x80 && (c <= 0x8A || c == 0xA8 || c == 0xA9 || c == 0xAF)) return 3;  // U+2000..200A, 2028, 2029, 202F
    if (a == 0xE2 && b == 0x81 && c == 0x9F) return 3;                                  // U+205F
    if (a == 0xE3 && b == 0x80 && c == 0x80) return 3;                                  // U+3000
  }
  return 0;
}

size_t ws_prefix(std::string_view s) {
  auto at = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  if (s.size() >= 2 && at(0) == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) return 2;
  if (s.size() >= 3) {
    unsigned char a = at(0), b = at(1), c = at(2);
    if (a == 0xE1 && b == 0x9A && c == 0x80) return 3;
    if (a == 0xE2 && b == 0x80 && (c <= 0x8A || c == 0xA8 || c == 0xA9 || c == 0xAF)) return 3;
    if (a == 0xE2 && b == 0x81 && c == 0x9F) return 3;
    if (a == 0xE3 && b == 0x80 && c == 0x80) return 3;
  }
  return 0;
}

}  // namespace

std::string_view trim_start(std::string_view s) {
  for (;;) {
    if (s.empty()) return s;
    if (ascii_space(static_cast<unsigned char>(s.front()))) {
      s.remove_prefix(1);
      continue;
    }
    size_t n = ws_prefix(s);
    if (n == 0) return s;
    s.remove_prefix(n);
  }
}

std::string_view trim(std::string_view s) {
  s = trim_start(s);
  for (;;) {
    if (s.empty()) return s;
    if (ascii_space(static_cast<unsigned char>(s.back()))) {
      s.remove_suffix(1);
      continue;
    }
    size_t n = ws_suffix(s);
    if (n == 0) return s;
    s.remove_suffix(n);
  }
}

std::vector<std::string_view> nonblank_lines(std::string_view text) {
  std::vector<std::string_view> out;
  for_each_nonblank_line(text, [&](std::string_view line) { out.push_back(line); });
  return out;
}

}  // namespace zv::state::vault_text
