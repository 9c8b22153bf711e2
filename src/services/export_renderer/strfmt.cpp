/*
 * Expands a pattern in one pass from left to right, replacing placeholders that name an existing
 * argument and copying everything else as it stands, unmatched braces included; inserted text is
 * not scanned again.
 */
#include "services/export_renderer/strfmt.h"

namespace zv::services::export_renderer::strfmt_detail {

std::string fill(std::string_view pattern, const std::vector<std::string>& args) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '{') {
      size_t close = pattern.find('}', i);
      if (close != std::string_view::npos) {
        std::string_view inside = pattern.substr(i + 1, close - i - 1);
        size_t index = next;
        bool numbered = !inside.empty();
        if (numbered) {
          index = 0;
          for (char c : inside) {
            if (c < '0' || c > '9') numbered = false;
            index = index * 10 + static_cast<size_t>(c - '0');
          }
        }
        if ((inside.empty() || numbered) && index < args.size()) {
          out += args[index];
          // A numbered placeholder leaves next alone: "{1} {} {}" with a and b gives "b a b".
          if (inside.empty()) ++next;
          i = close;
          continue;
        }
      }
    }
    out += pattern[i];
  }
  return out;
}

}  // namespace zv::services::export_renderer::strfmt_detail
