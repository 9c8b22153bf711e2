#pragma once
// Text layout for the TXT and PDF renderers: truncation, labelled lines,
// wrapping and upper-casing. Their output enters the session PDF's digest, so
// every character they produce is fixed. Lengths and widths count Unicode
// scalar values (base/utf8).
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"

namespace zv::services::export_renderer::utils {

using utf8::char_count;
using utf8::is_white_space;
using utf8::next_scalar;

inline void append_utf8(std::string& out, char32_t c) { utf8::append(out, c); }

// At most n characters; a longer text keeps n-1 and gains "…".
std::string truncate(std::string_view text, size_t n);

// Appends "  {label:<12}: {value}\n".
void push_meta(std::string& out, std::string_view label, std::string_view value);

// Lines of at most `width` characters, broken at Unicode white space, which
// is dropped (line breaks included). "" gives one empty line; white space
// alone gives none. Words longer than the width are cut.
std::vector<std::string> wrap_text(std::string_view text, size_t width);

// Full Unicode upper-casing (ß becomes SS).
std::string to_upper(std::string_view s);

}  // namespace zv::services::export_renderer::utils
