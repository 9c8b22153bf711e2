#pragma once
// How much of a value that came from outside an error message quotes: a
// request may carry megabytes, and its error answer goes back whole to the
// page and into logs.
#include <cstddef>
#include <string>
#include <string_view>

#include "base/utf8.h"

namespace zv {

inline constexpr std::size_t kQuotedBytes = 200;

// `text` whole when it is short, else its start and its length
// ("abc… (10485760 bytes)").
inline std::string quoted_part(std::string_view text) { return utf8::clipped(text, kQuotedBytes); }

}  // namespace zv
