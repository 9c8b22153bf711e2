#pragma once
// The line split every day file of the vault is read with.
#include <string_view>
#include <vector>

#include "base/utf8.h"

namespace zv::state::vault_text {

// Splits at line feeds (a carriage return before a line feed belongs to the
// break, a last line without a line feed counts), trims each line and drops
// the ones left empty.
std::vector<std::string_view> nonblank_lines(std::string_view text);

// Calls `f(line)` for every trimmed non-blank line, in file order, without
// building a list.
template <class F>
void for_each_nonblank_line(std::string_view text, F&& f) {
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    size_t stop = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = utf8::trim_whitespace(text.substr(start, stop - start));
    if (!line.empty()) f(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
}

}  // namespace zv::state::vault_text
