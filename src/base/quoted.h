#pragma once
// The one rule for how much of a value that came from outside a message
// quotes: a request may carry megabytes, and its error answer goes back whole
// to the page and into logs. Every message that names a value, a key or a
// name it was given quotes it through here.
#include <cstddef>
#include <string>
#include <string_view>

#include "base/utf8.h"

namespace zv {

inline constexpr std::size_t kQuotedBytes = 200;

// `text` whole when it is short, else its start and its length
// ("abc… (10485760 bytes)").
inline std::string quoted_part(std::string_view text) { return utf8::clipped(text, kQuotedBytes); }

// The same part as a JSON string, for messages that show a value as JSON
// ("\"abc…\" (10485760 bytes)"). Ill-formed bytes show as U+FFFD.
std::string quoted_json(std::string_view text);

}  // namespace zv
