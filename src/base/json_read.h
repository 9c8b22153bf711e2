#pragma once
// Strict typed reads of JSON values with the reader's messages
// ("invalid type: integer `5`, expected a string"). These are the primitives of
// the IPC reader; record readers build on them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace zv::jsonread {

// How a found value is named in messages: null, boolean `true`, integer `5`,
// floating point `1.5`, string "x", sequence, map.
std::string describe_found(const Json& value);

std::string invalid_type(const Json& found, std::string_view expected);
std::string invalid_value(const Json& found, std::string_view expected);
// "unknown variant `{found}`, expected {expected}", the found text quoted in part.
std::string unknown_variant(std::string_view found, std::string_view expected);

Result<std::string> as_string(const Json& v);
Result<bool> as_bool(const Json& v);
Result<uint8_t> as_u8(const Json& v);
Result<uint16_t> as_u16(const Json& v);
Result<uint32_t> as_u32(const Json& v);
Result<uint64_t> as_u64(const Json& v);
Result<int32_t> as_i32(const Json& v);
Result<int64_t> as_i64(const Json& v);
Result<double> as_f64(const Json& v);
// Any number, narrowed to single precision.
Result<float> as_f32(const Json& v);
Result<std::vector<std::string>> as_string_list(const Json& v);

// A string that must also pass `rule` (an id or name rule of base/ids.h),
// whose error is the read's.
template <Status (*Rule)(std::string_view)>
Result<std::string> as_string_by(const Json& v) {
  ZV_TRY(s, as_string(v));
  ZV_TRY(Rule(s));
  return s;
}

// Reads `obj[key]` with `read` into `out`; absent and null both leave `out` empty.
template <class T>
Status read_optional(const Json& obj, const char* key, std::optional<T>& out, Result<T> (*read)(const Json&)) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  ZV_TRY(r, read(*it));
  out = std::move(r);
  return {};
}

}  // namespace zv::jsonread
