/*
 * Counts and cuts UTF-8 text by its byte patterns, and leaves the rest to the base helpers.
 */
#include "services/ai_runtime/text.h"

#include "base/utf8.h"

namespace zv::services::ai_runtime::text {

bool is_valid_utf8(std::string_view bytes) { return utf8::is_valid(bytes); }

std::string decode_lossy(std::string_view bytes) { return utf8::decode_lossy(bytes); }

uint64_t scalar_count(std::string_view utf8) {
  uint64_t count = 0;
  // Continuation bytes (10xxxxxx) are skipped: "é" is C3 A9 and counts once.
  for (unsigned char c : utf8)
    if ((c & 0xC0) != 0x80) ++count;
  return count;
}

std::string_view trim(std::string_view s) { return utf8::trim_whitespace(s); }

std::string_view prefix_on_boundary(std::string_view s, size_t max_bytes) {
  if (s.size() <= max_bytes) return s;
  // Cutting "aé" at 2 would split C3 A9, so end steps back to 1.
  size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

}  // namespace zv::services::ai_runtime::text
