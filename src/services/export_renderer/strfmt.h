#pragma once
// Fills "{}" (in order) or "{N}" (by position) in a pattern with the
// arguments' plain text forms; floats in their shortest fixed form. The
// compiler's library has no std::format yet.
#include <charconv>
#include <concepts>
#include <string>
#include <string_view>
#include <vector>

namespace zv::services::export_renderer {

namespace strfmt_detail {

inline std::string text_of(std::string_view s) { return std::string(s); }
inline std::string text_of(const char* s) { return std::string(s); }
inline std::string text_of(const std::string& s) { return s; }
inline std::string text_of(char c) { return std::string(1, c); }
template <std::integral T>
  requires(!std::same_as<T, char> && !std::same_as<T, bool>)
std::string text_of(T v) {
  return std::to_string(v);
}
inline std::string text_of(float v) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, res.ptr);
}

std::string fill(std::string_view pattern, const std::vector<std::string>& args);

}  // namespace strfmt_detail

template <class... A>
std::string fmt(std::string_view pattern, const A&... args) {
  return strfmt_detail::fill(pattern, {strfmt_detail::text_of(args)...});
}

}  // namespace zv::services::export_renderer
