#pragma once
// Text rules the file stores share: stored texts are UTF-8, paths are shown
// with their undecodable bytes replaced, and "blank" means Unicode white space.
#include <filesystem>
#include <string>
#include <string_view>

namespace zv::state::store_text {

// The reader's text when a file holds bytes that are not UTF-8.
inline constexpr const char* kNotUtf8 = "stream did not contain valid UTF-8";

bool valid_utf8(std::string_view s);

// Each maximal ill-formed subsequence becomes one U+FFFD.
std::string lossy_utf8(std::string_view s);

// A path as text, undecodable bytes replaced.
inline std::string path_text(const std::filesystem::path& p) { return lossy_utf8(p.native()); }

// True when `s` (valid UTF-8) is empty or holds only White_Space characters.
bool is_blank(std::string_view s);

}  // namespace zv::state::store_text
