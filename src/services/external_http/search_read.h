#pragma once
// Typed reads of provider answers where every field is optional (absent and
// null alike) and a wrong type fails the whole answer with a message naming
// the record expected.
#include <optional>
#include <string>

#include "base/json.h"
#include "base/json_read.h"
#include "base/result.h"

namespace zv::services::external_http::search_read {

// The object a record is read from; fails naming the record.
inline Result<const Json*> record(const Json& v, std::string_view name) {
  if (!v.is_object()) return fail(jsonread::invalid_type(v, "struct " + std::string(name)));
  return &v;
}

// A present, non-null member, or nullptr.
inline const Json* field(const Json& obj, std::string_view key) {
  auto it = obj.find(std::string(key));
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

inline Result<std::optional<std::string>> opt_string(const Json& obj, std::string_view key) {
  const Json* v = field(obj, key);
  if (!v) return std::optional<std::string>{};
  if (!v->is_string()) return fail(jsonread::invalid_type(*v, "a string"));
  return std::optional<std::string>(v->get<std::string>());
}

inline Result<const Json*> opt_array(const Json& obj, std::string_view key) {
  const Json* v = field(obj, key);
  if (v && !v->is_array()) return fail(jsonread::invalid_type(*v, "a sequence"));
  return v;
}

}  // namespace zv::services::external_http::search_read
