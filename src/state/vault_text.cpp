/*
 * Gathers a text's trimmed lines into a list.
 */
#include "state/vault_text.h"

namespace zv::state::vault_text {

// The views point into `text`, whose bytes must outlive them.
std::vector<std::string_view> nonblank_lines(std::string_view text) {
  std::vector<std::string_view> out;
  for_each_nonblank_line(text, [&](std::string_view line) { out.push_back(line); });
  return out;
}

}  // namespace zv::state::vault_text
