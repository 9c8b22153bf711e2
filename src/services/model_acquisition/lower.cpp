/*
 * Copies the text byte by byte into a new string, so the bytes of multi-byte characters pass
 * through untouched except for two sequences matched whole.
 */
#include "services/model_acquisition/lower.h"

namespace zv::services::model_acquisition {

std::string lower_for_match(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if (text.substr(i, 3) == "\xE2\x84\xAA") {  // U+212A KELVIN SIGN
      out.push_back('k');
      // The loop's own increment passes the third byte.
      i += 2;
    } else if (text.substr(i, 2) == "\xC4\xB0") {  // U+0130
      out += "i\xCC\x87";
      i += 1;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

}  // namespace zv::services::model_acquisition
