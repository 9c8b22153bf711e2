#include "services/export_renderer/utils.h"

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cwctype>
#include "services/export_renderer/strfmt.h"

#include "lib/crypto.h"

namespace zv::services::export_renderer {

uint64_t system_now_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

const char* day_status_label(DayChainStatus s) {
  switch (s) {
    case DayChainStatus::Verified: return "VERIFIED";
    case DayChainStatus::ChainTampered: return "CHAIN TAMPERED";
    case DayChainStatus::Unanchored: break;
  }
  return "UNANCHORED";
}

}  // namespace zv::services::export_renderer

namespace zv::services::export_renderer::utils {

std::string sha256_hex(std::string_view bytes) { return crypto::sha256_hex(bytes); }

UtcParts utc_parts(int64_t secs) {
  int64_t days = secs / 86400;
  int64_t rem = secs % 86400;
  if (rem < 0) {
    rem += 86400;
    days -= 1;
  }
  // Days to civil date over 400-year eras.
  int64_t z = days + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  unsigned d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  unsigned m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  return UtcParts{y, m, d, static_cast<unsigned>(rem / 3600), static_cast<unsigned>(rem / 60 % 60),
                  static_cast<unsigned>(rem % 60)};
}

namespace {

std::string timestamp_of_seconds(uint64_t secs) {
  auto p = utc_parts(static_cast<int64_t>(secs));
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02u %02u:%02u:%02u", static_cast<long long>(p.year), p.month, p.day,
                p.hour, p.minute, p.second);
  return buf;
}

}  // namespace

std::string utc_timestamp(uint64_t ms) { return timestamp_of_seconds(ms / 1000); }

std::string format_ts_dual(uint64_t ms, std::string_view locale) {
  std::string utc = utc_timestamp(ms);
  if (locale == "th") return fmt("{} UTC  ({} +07)", utc, timestamp_of_seconds(ms / 1000 + 25200));
  return utc + " UTC";
}

std::string truncate(std::string_view text, size_t n) {
  if (char_count(text) <= n) return std::string(text);
  size_t pos = 0;
  for (size_t i = 0; i + 1 < n; ++i) next_scalar(text, pos);
  return std::string(text.substr(0, pos)) + "\u2026";
}

void push_meta(std::string& out, std::string_view label, std::string_view value) {
  out += "  ";
  out += label;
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

std::vector<std::string> collect(const std::vector<ExportMessage>& messages,
                                 const std::optional<std::string> ExportMessage::*field) {
  std::vector<std::string> out;
  for (const auto& m : messages) {
    const auto& name = m.*field;
    if (!name || name->empty()) continue;
    bool seen = false;
    for (const auto& o : out) seen = seen || o == *name;
    if (!seen) out.push_back(*name);
  }
  return out;
}

}  // namespace

std::vector<std::string> collect_models(const std::vector<ExportMessage>& messages) {
  return collect(messages, &ExportMessage::model_name);
}

std::vector<std::string> collect_personas(const std::vector<ExportMessage>& messages) {
  return collect(messages, &ExportMessage::persona_name);
}

std::string join_or_dash(const std::vector<std::string>& names) {
  if (names.empty()) return "\u2014";
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += names[i];
  }
  return out;
}

char32_t next_scalar(std::string_view s, size_t& pos) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  size_t len;
  char32_t cp;
  char32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++pos;
    return 0xFFFD;
  }
  if (pos + len > s.size()) {
    ++pos;
    return 0xFFFD;
  }
  for (size_t i = 1; i < len; ++i) {
    unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) {
      ++pos;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return 0xFFFD;
  }
  pos += len;
  return cp;
}

size_t char_count(std::string_view s) {
  size_t n = 0;
  for (size_t pos = 0; pos < s.size(); ++n) next_scalar(s, pos);
  return n;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_white(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    size_t pos = start;
    if (!is_white_space(next_scalar(s, pos))) break;
    start = pos;
  }
  size_t end = start;
  for (size_t pos = start; pos < s.size();) {
    char32_t c = next_scalar(s, pos);
    if (!is_white_space(c)) end = pos;
  }
  return s.substr(start, end - start);
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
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
