#pragma once
// Small lookups into provider JSON where absent and wrong-typed members are
// both ordinary.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "lib/json.h"

namespace zv::services::external_http::jv {

// The member, or nullptr when `obj` is no object or lacks it.
inline const Json* member(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

inline const std::string* string_member(const Json& obj, std::string_view key) {
  const Json* m = member(obj, key);
  return m && m->is_string() ? m->get_ptr<const std::string*>() : nullptr;
}

inline std::string string_or_empty(const Json& obj, std::string_view key) {
  const std::string* s = string_member(obj, key);
  return s ? *s : std::string();
}

// A non-negative integer that fits 64 bits.
inline std::optional<uint64_t> u64_member(const Json& obj, std::string_view key) {
  const Json* m = member(obj, key);
  if (!m) return std::nullopt;
  if (m->is_number_unsigned()) return m->get<uint64_t>();
  if (m->is_number_integer() && m->get<int64_t>() >= 0) return static_cast<uint64_t>(m->get<int64_t>());
  return std::nullopt;
}

// Parses one event's data; the parser's message on failure.
inline std::expected<Json, std::string> parse(std::string_view data) {
  try {
    return Json::parse(data);
  } catch (const Json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace zv::services::external_http::jv
