#pragma once
// Strict reading of stored and submitted records.
//
// A record is described once by its fields (name, presence, type) in field
// order, and can then be read from the text of a stored file or from a JSON
// value that arrived over IPC. Both readers accept the record as a JSON object
// (map form) or as an array of the field values in field order (array form),
// convert nothing (1.0 is no integer, "1" no number), repair nothing, and stop
// at the first fault with a message such as
//   missing field `locale`
//   duplicate field `chatMode`                        (file only)
//   invalid type: null, expected a boolean
//   invalid value: integer `70000`, expected u16
//   invalid length 4, expected struct RezeZadadoState with 5 elements
//   unknown variant `Offline`, expected one of `signed_out`, ...
//
// The result is the record in its written form: a JSON object with every
// field in field order, an absent optional field as null and an absent
// defaulted field as its default. Values inside are already checked, so
// `r->at("count").get<uint32_t>()` cannot fail.
//
// Typical use for an IPC request record:
//
//   static const strict::Record kRequest{"MyRequest", {
//       strict::required("text", strict::string()),
//       strict::optional("limit", strict::u32()),
//       strict::defaulted("layers", strict::string_list(), Json::array({"global"})),
//   }};
//   auto req = strict::read_ipc(kRequest, raw);
//   if (!req) return fail_json(ctx.args.error("request", req.error()));
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/json_read.h"
#include "base/result.h"

namespace zv::strict {

struct Record;
struct Enum;

enum class Kind { String, Bool, U8, U16, U32, I32, I64, StringList, Record, Enum, U64, RecordList };

// The type of a field's value. `nullable` makes the type itself optional:
// null is then a value (written back as null).
struct Type {
  Kind kind = Kind::String;
  bool nullable = false;
  const Record* record = nullptr;  // Kind::Record and Kind::RecordList; must outlive the reads
  const Enum* enumeration = nullptr;  // Kind::Enum; must outlive the reads
};

Type string();
Type boolean();
Type u8();
Type u16();
Type u32();
Type i32();
Type i64();
Type u64();
Type string_list();
Type record(const Record& r);
// A sequence whose items are each read as `r`.
Type record_list(const Record& r);
Type unit_enum(const Enum& e);
Type nullable(Type t);

enum class Presence {
  Required,   // missing key: "missing field `x`"; must stand in the array form
  Optional,   // missing key or null: null; must stand in the array form (null allowed)
  Defaulted,  // missing key: the default; may be left off the end of the array form
};

struct Field {
  std::string name;
  Presence presence = Presence::Required;
  Type type;
  Json default_value;  // Presence::Defaulted only
};

Field required(std::string name, Type type);
// The type is made nullable.
Field optional(std::string name, Type type);
Field defaulted(std::string name, Type type, Json default_value);

struct Record {
  std::string name;  // "RezeZadadoState": messages say "struct RezeZadadoState"
  std::vector<Field> fields;
};

// An enumeration of named values without data, read from its text ("offline")
// or from an object with that one key and the value null ({"offline": null}),
// and written as its text.
struct Enum {
  std::string name;
  std::vector<std::string> variants;  // in declaration order
};

// Reads the whole text as one record: white space may surround it, anything
// else after it is "trailing characters"; repeated keys are refused;
// nesting is limited to 127 levels. Every message ends with
// " at line L column C" (an empty text: "EOF while parsing a value at line 1
// column 0"). The text must be valid UTF-8.
Result<Json> read_file(const Record& record, std::string_view text);

// Reads an already parsed IPC value. Keys are visited in ascending byte order
// (so of several bad values the first in that order is reported), missing
// keys are reported in field order afterwards, an array form that is too long
// fails with "invalid length N, expected fewer elements in array", and
// messages carry no position.
Result<Json> read_ipc(const Record& record, const Json& value);

// ---------------------------------------------------------------------------
// Field-by-field reading of a parsed record, for records whose fields are
// read by functions of their own (nested records, lists of records, values
// kept as they came, enumerations with messages of their own). The caller
// reads the fields in its own order and the first fault in that order is
// reported; keys the record does not name are ignored.

// "missing field `name`"
std::string missing_field(std::string_view name);

// How many values the array form of a record holds.
enum class ArrayForm {
  UpToAll,  // the fields a shorter array leaves off are absent
  All,      // one value for every field
};

class Fields {
 public:
  // The object form, or the array form holding the values of `fields` in
  // that order. An array of the wrong length fails with "invalid length N,
  // expected struct NAME with M elements".
  static Result<Fields> open(const Json& value, std::string_view name, std::initializer_list<std::string_view> fields,
                             ArrayForm form = ArrayForm::UpToAll);
  // The object form only: anything else is "invalid type: ..., expected
  // struct NAME". The fields are read in place, so `value` must outlive the
  // result (a request may carry megabytes of text).
  static Result<Fields> open_object(const Json& value, std::string_view name);

  // The raw value of a field, or nullptr when it is absent.
  const Json* find(std::string_view key) const;

  template <class T>
  Result<T> required(std::string_view key, Result<T> (*read)(const Json&)) const {
    const Json* v = find(key);
    if (!v) return fail(missing_field(key));
    return read(*v);
  }

  // Absent and null both give nullopt.
  template <class T>
  Result<std::optional<T>> optional(std::string_view key, Result<T> (*read)(const Json&)) const {
    const Json* v = find(key);
    if (!v || v->is_null()) return std::optional<T>{};
    ZV_TRY(value, read(*v));
    return std::optional<T>(std::move(value));
  }

  // The same two reads into a member of the caller's record; an absent
  // optional field leaves `out` as it is.
  template <class T>
  Status required(std::string_view key, T& out, Result<T> (*read)(const Json&)) const {
    ZV_TRY(value, required(key, read));
    out = std::move(value);
    return {};
  }
  template <class T>
  Status optional(std::string_view key, std::optional<T>& out, Result<T> (*read)(const Json&)) const {
    ZV_TRY(value, optional(key, read));
    if (value) out = std::move(value);
    return {};
  }

  // Runs of string fields, read in the order given into the members named.
  using StringSlot = std::pair<std::string_view, std::string*>;
  using OptionalStringSlot = std::pair<std::string_view, std::optional<std::string>*>;
  Status required_strings(std::initializer_list<StringSlot> slots) const;
  Status optional_strings(std::initializer_list<OptionalStringSlot> slots) const;

  // A list whose items are read by `read`; an absent list that is not
  // required is empty.
  template <class T>
  Result<std::vector<T>> list(std::string_view key, Result<T> (*read)(const Json&), bool required_field) const {
    const Json* v = find(key);
    if (!v) {
      if (required_field) return fail(missing_field(key));
      return std::vector<T>{};
    }
    if (!v->is_array()) return fail(jsonread::invalid_type(*v, "a sequence"));
    std::vector<T> out;
    out.reserve(v->size());
    for (const auto& item : *v) {
      ZV_TRY(value, read(item));
      out.push_back(std::move(value));
    }
    return out;
  }

 private:
  const Json& object() const { return borrowed_ ? *borrowed_ : owned_; }

  Json owned_;
  const Json* borrowed_ = nullptr;
};

// Parses a whole JSON text into a value, refusing a key an object already
// holds ("duplicate field `key`"), a leading byte-order mark and nesting
// deeper than the core accepts; otherwise the parser's message, which names
// the line and column.
Result<Json> parse_document(std::string_view text);

// Parses a peer's answer into a value, refusing a key given twice in one
// object ("duplicate field `key`") except inside the top-level map named
// `repeatable_in`, whose keys may repeat (the last is kept). The whole text
// is parsed first, so a syntax fault is reported before a repeated key.
Result<Json> parse_refusing_repeats(std::string_view text, std::string_view repeatable_in = {});

}  // namespace zv::strict
