/*
 * Cuts, pads, wraps and upper-cases UTF-8 text by stepping through it one scalar value at a time,
 * so cuts fall between characters and not inside their bytes. wrap_text finds the words and hands
 * each to a helper that extends the open line or closes it first. to_upper tries a table of longer
 * forms, then ASCII arithmetic, then the C library's mapping in a fixed locale.
 */
#include "services/export_renderer/text_layout.h"

#include <clocale>
#include <cwctype>

namespace zv::services::export_renderer::utils {

std::string truncate(std::string_view text, size_t n) {
  if (char_count(text) <= n) return std::string(text);
  size_t pos = 0;
  // Steps over n-1 characters, leaving room for the ellipsis: "abcdef" with n = 4 gives "abc…".
  for (size_t i = 0; i + 1 < n; ++i) next_scalar(text, pos);
  return std::string(text.substr(0, pos)) + "\u2026";
}

void push_meta(std::string& out, std::string_view label, std::string_view value) {
  out += "  ";
  out += label;
  // Pads by characters, not bytes; a label of 12 or more gets no padding and is not cut.
  for (size_t c = char_count(label); c < 12; ++c) out += ' ';
  out += ": ";
  out += value;
  out += '\n';
}

std::vector<std::string> wrap_text(std::string_view text, size_t width) {
  if (text.empty()) return {std::string()};
  std::vector<std::string> lines;
  std::string current;
  size_t current_chars = 0;
  auto flush = [&] {
    lines.push_back(std::move(current));
    current.clear();
    current_chars = 0;
  };
  // current_chars is 0 exactly when no line is open. With width 5, "ab cd efghijk" first joins
  // "ab" and "cd" (2 + 1 + 2 = 5), then closes that line, cuts off "efghi" and leaves "jk" open
  // for the next word.
  auto take_word = [&](std::string_view word, size_t w) {
    if (current_chars != 0 && current_chars + 1 + w <= width) {
      current += ' ';
      current += word;
      current_chars += 1 + w;
      return;
    }
    if (current_chars != 0) flush();
    if (w <= width) {
      current = std::string(word);
      current_chars = w;
      return;
    }
    // Cut an over-long word into full pieces; the last piece stays open.
    size_t pos = 0;
    // Strictly greater, so a word of exactly two widths leaves a full last piece, not an empty
    // one.
    while (w > width) {
      size_t start = pos;
      for (size_t i = 0; i < width; ++i) next_scalar(word, pos);
      lines.emplace_back(word.substr(start, pos - start));
      w -= width;
    }
    current = std::string(word.substr(pos));
    current_chars = w;
  };
  size_t pos = 0;
  size_t word_start = 0, word_chars = 0;
  bool in_word = false;
  while (pos < text.size()) {
    size_t at = pos;
    char32_t c = next_scalar(text, pos);
    if (is_white_space(c)) {
      if (in_word) take_word(text.substr(word_start, at - word_start), word_chars);
      in_word = false;
    } else {
      if (!in_word) {
        word_start = at;
        word_chars = 0;
        in_word = true;
      }
      ++word_chars;
    }
  }
  if (in_word) take_word(text.substr(word_start), word_chars);
  if (current_chars != 0) flush();
  return lines;
}

namespace {

// Upper-case forms longer than one character (the unconditional ones).
const char* special_upper(char32_t c) {
  switch (c) {
    case 0x00DF: return "SS";
    case 0x0149: return "\u02BCN";
    case 0x01F0: return "J\u030C";
    case 0x0587: return "\u0535\u0552";
    case 0x1E96: return "H\u0331";
    case 0x1E97: return "T\u0308";
    case 0x1E98: return "W\u030A";
    case 0x1E99: return "Y\u030A";
    case 0x1E9A: return "A\u02BE";
    case 0xFB00: return "FF";
    case 0xFB01: return "FI";
    case 0xFB02: return "FL";
    case 0xFB03: return "FFI";
    case 0xFB04: return "FFL";
    case 0xFB05: return "ST";
    case 0xFB06: return "ST";
    default: return nullptr;
  }
}

// Null when the C library cannot provide the locale; to_upper then keeps characters beyond ASCII
// unchanged unless special_upper lists them.
locale_t utf8_locale() {
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return loc;
}

}  // namespace

std::string to_upper(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  locale_t loc = utf8_locale();
  for (size_t pos = 0; pos < s.size();) {
    char32_t c = next_scalar(s, pos);
    // Checked first because towupper_l answers a single character and cannot turn ß into SS.
    if (const char* sp = special_upper(c)) {
      out += sp;
      continue;
    }
    if (c < 0x80) {
      out += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    } else {
      char32_t u = loc ? static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), loc)) : c;
      append_utf8(out, u);
    }
  }
  return out;
}

}  // namespace zv::services::export_renderer::utils
