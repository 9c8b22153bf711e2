#pragma once
// UTF-8 checks and trimming shared by the stores that read user text.
#include <cstddef>
#include <cstdint>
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

// Unicode White_Space (the set trim_whitespace uses).
bool is_white_space(uint32_t cp);

// Decodes the code point at byte `pos`; answers its length in bytes, or 0
// when the bytes there are not well-formed UTF-8.
size_t decode_at(std::string_view text, size_t pos, uint32_t& cp);

// The words of `text` (split at White_Space) joined by single spaces: no
// leading or trailing white space, every run of it one space.
std::string collapse_whitespace(std::string_view text);

// Appends the UTF-8 encoding of code point `cp` (at most U+10FFFF).
void append(std::string& out, unsigned cp);

}  // namespace zv::utf8
