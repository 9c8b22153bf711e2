#pragma once
// Small readers of loosely shaped provider JSON.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace zv::services::external_http::jsonu {

// The member `key` of an object, or nullptr (also when `v` is no object).
inline const Json* member(const Json& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(std::string(key));
  return it == v.end() ? nullptr : &*it;
}

inline std::optional<uint64_t> non_negative_int(const Json* v) {
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<uint64_t>();
  if (v->is_number_integer() && v->get<int64_t>() >= 0) return static_cast<uint64_t>(v->get<int64_t>());
  return std::nullopt;
}

inline std::optional<std::string> string_of(const Json* v) {
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// Parses provider text; the error is the parser's own message.
inline Result<Json> parse(std::string_view text) { return parse_limited(text); }

}  // namespace zv::services::external_http::jsonu
