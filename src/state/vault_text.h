#pragma once
// Text handling shared by the vault's readers: UTF-8 checks, white-space
// trimming and the line split every day file is read with.
#include <string_view>
#include <vector>

namespace zv::state::vault_text {

// The message readers report for bytes that are not UTF-8.
inline constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";

// True when `bytes` is well-formed UTF-8 (no overlongs, no surrogates).
bool is_utf8(std::string_view bytes);

// Strips Unicode white space from both ends.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);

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
    std::string_view line = trim(text.substr(start, stop - start));
    if (!line.empty()) f(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
}

}  // namespace zv::state::vault_text
