#pragma once
// Strict reading of typed records from JSON: a record is an object (or an array
// of its fields in declaration order), a required field that is missing fails
// with "missing field `{}`", a wrong type fails with the primitive reader's
// message, and fields the record does not define are ignored. Also a document
// parser that refuses duplicate keys, so a record never silently takes the
// last of two values.
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.h"
#include "lib/json_read.h"
#include "lib/result.h"

namespace zv::services::json_record {

// Parses a whole JSON text. Fails with the parser's message (which names the
// line and column) or with "duplicate field `{}`".
Result<Json> parse_document(std::string_view text);

class Record {
 public:
  // `fields` are the record's keys in declaration order (used for the array
  // form); `name` names the record in type errors ("struct {name}").
  static Result<Record> open(const Json& value, std::string_view name, std::initializer_list<std::string_view> fields);

  // The raw value of a field, or nullptr when it is absent.
  const Json* find(std::string_view key) const;

  template <class T>
  Result<T> required(std::string_view key, Result<T> (*read)(const Json&)) const {
    const Json* v = find(key);
    if (!v) return fail("missing field `" + std::string(key) + "`");
    return read(*v);
  }

  // Absent and null both give nullopt.
  template <class T>
  Result<std::optional<T>> optional(std::string_view key, Result<T> (*read)(const Json&)) const {
    const Json* v = find(key);
    if (!v || v->is_null()) return std::optional<T>{};
    auto r = read(*v);
    if (!r) return fail(r.error());
    return std::optional<T>(std::move(*r));
  }

  // Reads a list whose items are records read by `read`.
  template <class T>
  Result<std::vector<T>> list(std::string_view key, Result<T> (*read)(const Json&), bool required_field) const {
    const Json* v = find(key);
    if (!v) {
      if (required_field) return fail("missing field `" + std::string(key) + "`");
      return std::vector<T>{};
    }
    if (!v->is_array()) return fail(jsonread::invalid_type(*v, "a sequence"));
    std::vector<T> out;
    out.reserve(v->size());
    for (const auto& item : *v) {
      auto r = read(item);
      if (!r) return fail(r.error());
      out.push_back(std::move(*r));
    }
    return out;
  }

 private:
  Json object_;
};

}  // namespace zv::services::json_record
