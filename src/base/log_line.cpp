/*
 * Makes a text into one line in a single pass over its bytes: most are copied as they are, and a
 * character to be escaped goes to one helper as its code point. The writer clips the text before
 * it is escaped, so a line full of escapes can come out longer than the clip bound.
 */
#include "base/log_line.h"

#include <unistd.h>

#include <cstdio>

#include "base/utf8.h"

namespace zv {

namespace {

void escape(std::string& out, unsigned code) {
  switch (code) {
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\u%04x", code);
      out += hex;
    }
  }
}

}  // namespace

std::string log_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x20 || b == 0x7f) {
      escape(out, b);
      continue;
    }
    // Past the end this is 0, which neither range below takes, so a 0xc2 that ends the text is
    // copied.
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0u;
    // C1 controls, U+0080 to U+009F, as UTF-8.
    if (b == 0xc2 && next >= 0x80 && next <= 0x9f) {
      escape(out, next);
      ++i;
      continue;
    }
    // U+2028 and U+2029, which some readers of a log take for line ends.
    if (b == 0xe2 && next == 0x80 && i + 2 < text.size() &&
        (static_cast<unsigned char>(text[i + 2]) == 0xa8 || static_cast<unsigned char>(text[i + 2]) == 0xa9)) {
      // A last byte of 0xa8 gives 0x2000 + 0xa8 - 0x80 = 0x2028.
      escape(out, 0x2000u + static_cast<unsigned char>(text[i + 2]) - 0x80u);
      i += 2;
      continue;
    }
    out += static_cast<char>(b);
  }
  return out;
}

void write_log_line(std::string_view text) {
  std::string line = log_line(utf8::clipped(text, kLogLineBytes));
  line.push_back('\n');
  (void)!::write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace zv
