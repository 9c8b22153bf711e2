/*
 * Hands UTF-8 checking and repair to the shared utf8 helpers and walks a text character by
 * character to tell whether it is blank.
 */
#include "state/store_text.h"

#include "base/utf8.h"

namespace zv::state::store_text {

bool valid_utf8(std::string_view s) { return utf8::is_valid(s); }

std::string lossy_utf8(std::string_view s) { return utf8::decode_lossy(s); }

bool is_blank(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    int n = utf8::sequence_at(s, i, &cp);
    // An ill-formed sequence counts as not blank, and returning here keeps a negative n from
    // reaching the index.
    if (n < 0 || !utf8::is_white_space(cp)) return false;
    i += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace zv::state::store_text
