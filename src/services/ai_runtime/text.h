#pragma once
// UTF-8 helpers shared by the runtime client and the inference gateway.
#include <cstdint>
#include <string>
#include <string_view>

namespace zv::services::ai_runtime::text {

bool is_valid_utf8(std::string_view bytes);

// Decodes with every invalid sequence replaced by U+FFFD (maximal subparts).
std::string decode_lossy(std::string_view bytes);

// Number of Unicode scalar values in valid UTF-8 text.
uint64_t scalar_count(std::string_view utf8);

// Removes Unicode white space (the White_Space property) from both ends.
std::string_view trim(std::string_view utf8);

// True when the text is empty or only Unicode white space.
inline bool is_blank(std::string_view utf8) { return trim(utf8).empty(); }

// The longest prefix of at most `max_bytes` that ends on a character boundary.
std::string_view prefix_on_boundary(std::string_view utf8, size_t max_bytes);

}  // namespace zv::services::ai_runtime::text
