/*
 * Turns an already parsed Json value into a C++ type, or into an error that says what was found
 * and what was expected. The as_ readers test the kind before they call get, so a mismatch comes
 * back as a failed Result. The integer readers share one template, which keeps a wrong kind
 * (invalid_type) apart from an integer outside the target's range (invalid_value). Both messages
 * name the value through describe_found, which spells doubles with float_text.
 */
#include "base/json_read.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "base/quoted.h"

namespace zv::jsonread {

namespace {
std::string float_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
  // Shortest text that reads back the same, always with a decimal point.
  char buf[64];
  // Seventeen significant digits bring any finite double back, so buf is usable even if no earlier
  // round breaks: 0.25 fails at one digit and stops at two.
  for (int prec = 1; prec <= 17; ++prec) {
    std::snprintf(buf, sizeof buf, "%.*g", prec, d);
    if (std::strtod(buf, nullptr) == d) break;
  }
  std::string s = buf;
  // %g turns to an exponent once the value outgrows the precision: 100.0 matches at one digit as
  // "1e+02" and is written out here as "100.0".
  if (s.find('e') != std::string::npos) {
    // Written out in full, a double takes up to 309 digits before its point.
    char full[400];
    std::snprintf(full, sizeof full, "%.17f", d);
    s = full;
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.push_back('0');
    return s;
  }
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}
}  // namespace

std::string describe_found(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    // A number is quoted by the rule of every value: a float's digits alone
    // may run to three hundred.
    case Json::value_t::number_integer:
      return "integer `" + quoted_part(std::to_string(v.get<int64_t>())) + "`";
    // Kept apart from the signed case because a value above the int64_t maximum would not survive
    // get<int64_t>.
    case Json::value_t::number_unsigned:
      return "integer `" + quoted_part(std::to_string(v.get<uint64_t>())) + "`";
    case Json::value_t::number_float:
      return "floating point `" + quoted_part(float_text(v.get<double>())) + "`";
    case Json::value_t::string:
      return "string " + quoted_json(v.get_ref<const std::string&>());
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "unexpected value";
  }
}

std::string invalid_type(const Json& found, std::string_view expected) {
  return "invalid type: " + describe_found(found) + ", expected " + std::string(expected);
}

std::string invalid_value(const Json& found, std::string_view expected) {
  return "invalid value: " + describe_found(found) + ", expected " + std::string(expected);
}

std::string unknown_variant(std::string_view found, std::string_view expected) {
  return "unknown variant `" + quoted_part(found) + "`, expected " + std::string(expected);
}

Result<std::string> as_string(const Json& v) {
  if (!v.is_string()) return fail(invalid_type(v, "a string"));
  return v.get<std::string>();
}

Result<bool> as_bool(const Json& v) {
  if (!v.is_boolean()) return fail(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

namespace {
template <class Int>
Result<Int> as_integer(const Json& v, const char* name) {
  // Must come before the signed test, since is_number_integer is also true for unsigned values.
  // Here 300 read as a u8 exceeds 255 and is an invalid value.
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<Int>::max())) return fail(invalid_value(v, name));
    return static_cast<Int>(u);
  }
  if (v.is_number_integer()) {
    int64_t i = v.get<int64_t>();
    if constexpr (std::is_unsigned_v<Int>) {
      // The sign is tested before the cast: as a uint64_t, -1 would become the largest value and
      // pass for a u64.
      if (i < 0 || static_cast<uint64_t>(i) > static_cast<uint64_t>(std::numeric_limits<Int>::max()))
        return fail(invalid_value(v, name));
    } else {
      if (i < static_cast<int64_t>(std::numeric_limits<Int>::min()) ||
          i > static_cast<int64_t>(std::numeric_limits<Int>::max()))
        return fail(invalid_value(v, name));
    }
    return static_cast<Int>(i);
  }
  // A float ends here even when it is whole, so 5.0 is a wrong type and not a wrong value.
  return fail(invalid_type(v, name));
}
}  // namespace

Result<uint8_t> as_u8(const Json& v) { return as_integer<uint8_t>(v, "u8"); }
Result<uint16_t> as_u16(const Json& v) { return as_integer<uint16_t>(v, "u16"); }
Result<uint32_t> as_u32(const Json& v) { return as_integer<uint32_t>(v, "u32"); }
Result<uint64_t> as_u64(const Json& v) { return as_integer<uint64_t>(v, "u64"); }
Result<int32_t> as_i32(const Json& v) { return as_integer<int32_t>(v, "i32"); }
Result<int64_t> as_i64(const Json& v) { return as_integer<int64_t>(v, "i64"); }

Result<double> as_f64(const Json& v) {
  // Integers pass too, so 5 reads as 5.0.
  if (!v.is_number()) return fail(invalid_type(v, "f64"));
  return v.get<double>();
}

Result<float> as_f32(const Json& v) {
  if (!v.is_number()) return fail(invalid_type(v, "f32"));
  return static_cast<float>(v.get<double>());
}

Result<std::vector<std::string>> as_string_list(const Json& v) {
  if (!v.is_array()) return fail(invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& item : v) {
    // The first item that is no string fails the whole list with that item's own error; an empty
    // array gives an empty list.
    ZV_TRY(s, as_string(item));
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace zv::jsonread
