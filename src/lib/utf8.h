#pragma once
// UTF-8 checks and trimming shared by the stores that read user text.
#include <string>
#include <string_view>

namespace zv::utf8 {

// True when `bytes` is well-formed UTF-8 (no overlongs, surrogates or code
// points above U+10FFFF).
bool is_valid(std::string_view bytes);

// `text` without leading and trailing Unicode White_Space (tab to carriage
// return, space, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029,
// U+202F, U+205F, U+3000). `text` must be valid UTF-8.
std::string_view trim_whitespace(std::string_view text);

// Appends the UTF-8 encoding of code point `cp` (at most U+10FFFF).
void append(std::string& out, unsigned cp);

}  // namespace zv::utf8
