/*
 * Checks JSON against records described by tables of fields and builds an object from what it
 * finds. One reader serves two sources through a cursor: one scans text, the other walks a parsed
 * value. The reader peeks at a value's shape, then takes it as a scalar or opens it and steps
 * through its elements or keys, going down into nested types. The first failure ends the reading
 * and is returned as text. Fields and the parse functions serve callers that look members up by
 * name instead.
 */
#include "base/strict_reader.h"

#include <algorithm>
#include <optional>

#include "base/json_members.h"
#include "base/json_read.h"
#include "base/json_scanner.h"
#include "base/quoted.h"

namespace zv::strict {

Type string() { return {Kind::String}; }
Type boolean() { return {Kind::Bool}; }
Type u8() { return {Kind::U8}; }
Type u16() { return {Kind::U16}; }
Type u32() { return {Kind::U32}; }
Type i32() { return {Kind::I32}; }
Type i64() { return {Kind::I64}; }
Type u64() { return {Kind::U64}; }
Type string_list() { return {Kind::StringList}; }
// Only the address of `r` is kept, so the record must outlive the types built from it.
Type record(const Record& r) {
  Type t{Kind::Record};
  t.record = &r;
  return t;
}
Type record_list(const Record& r) {
  Type t{Kind::RecordList};
  t.record = &r;
  return t;
}
Type unit_enum(const Enum& e) {
  Type t{Kind::Enum};
  t.enumeration = &e;
  return t;
}
Type nullable(Type t) {
  t.nullable = true;
  return t;
}

Field required(std::string name, Type type) { return {std::move(name), Presence::Required, type, Json()}; }
// The type is made nullable, so in an object a missing field and a null one both come out as null.
Field optional(std::string name, Type type) { return {std::move(name), Presence::Optional, nullable(type), Json()}; }
Field defaulted(std::string name, Type type, Json default_value) {
  return {std::move(name), Presence::Defaulted, type, std::move(default_value)};
}

std::string missing_field(std::string_view name) { return "missing field `" + std::string(name) + "`"; }

namespace {

// The name comes from the document and may be of any length, hence the cut by quoted_part.
std::string duplicate_field(std::string_view name) { return "duplicate field `" + quoted_part(name) + "`"; }

// An array form of the wrong length.
std::string wrong_length(size_t found, std::string_view record, size_t fields) {
  return "invalid length " + std::to_string(found) + ", expected struct " + std::string(record) + " with " +
         std::to_string(fields) + " elements";
}

using jsonscan::Shape;

std::string shape_name(Shape s) { return s == Shape::Array ? "sequence" : "map"; }

// The file cursor is the shared scanner; its keys arrive in document order
// and may repeat.
class TextCursor : public jsonscan::Scanner {
 public:
  using Scanner::Scanner;
  static constexpr bool kDetectsDuplicates = true;
};

// ---------------------------------------------------------------------------
// IPC cursor: walks a parsed value; object keys in ascending byte order.

class ValueCursor {
 public:
  // Holds pointers into `root`, which must outlive the cursor.
  explicit ValueCursor(const Json& root) : current_(&root) {}

  std::unexpected<std::string> err(std::string msg) const { return std::unexpected(std::move(msg)); }

  Result<Shape> peek() const {
    switch (current_->type()) {
      case Json::value_t::null: return Shape::Null;
      case Json::value_t::boolean: return Shape::Bool;
      case Json::value_t::string: return Shape::String;
      case Json::value_t::array: return Shape::Array;
      case Json::value_t::object: return Shape::Object;
      case Json::value_t::number_integer:
      case Json::value_t::number_unsigned:
      case Json::value_t::number_float: return Shape::Number;
      default: return err("expected value");
    }
  }

  // Copies the value and doesn't move the cursor: next_element and next_key do that.
  Result<Json> take_scalar() { return *current_; }

  Status begin_array() {
    frames_.push_back({current_, {}, 0});
    return {};
  }
  // The members are taken in key order with their values beside them: the
  // map keeps its keys in a list, where looking each one up again would
  // make a map of many keys cost the square of its size.
  Status begin_object() {
    Frame f{current_, {}, 0};
    f.members.reserve(current_->size());
    for (const auto& member : current_->get_ref<const Json::object_t&>()) f.members.push_back(&member);
    // Pointers are sorted, so the document itself stays as it was. The order also decides which
    // error is told: with both "b" and "a" of the wrong type, the one for "a" is answered,
    // wherever it stands in the object.
    std::sort(f.members.begin(), f.members.end(), [](const Member* a, const Member* b) { return a->first < b->first; });
    frames_.push_back(std::move(f));
    return {};
  }

  Result<bool> next_element() {
    Frame& f = frames_.back();
    if (f.index >= f.container->size()) return false;
    // The index moves on before the element is read, so when a container nested in it has been
    // read and its frame popped, this frame already stands at the next element.
    current_ = &(*f.container)[f.index++];
    return true;
  }

  // Elements can only be left over when the caller stopped early, as array_form does after its
  // last field: three elements for a record of two fields leave the index at 2 and fail with
  // "invalid length 3".
  Status finish_array() {
    Frame f = frames_.back();
    frames_.pop_back();
    if (f.index < f.container->size()) {
      return err("invalid length " + std::to_string(f.container->size()) + ", expected fewer elements in array");
    }
    return {};
  }

  Result<std::optional<std::string>> next_key() {
    Frame& f = frames_.back();
    if (f.index >= f.members.size()) {
      // The frame goes when the keys run out, so objects have no finishing call. A caller must
      // stop at the empty answer: asking again would read the enclosing container's frame.
      frames_.pop_back();
      return std::optional<std::string>{};
    }
    const Member* member = f.members[f.index++];
    current_ = &member->second;
    return std::optional<std::string>(member->first);
  }

  // Nothing to consume: the next call of next_key points the cursor elsewhere.
  Status skip_value() { return {}; }
  Status finish_document() { return {}; }

  // The parse already kept one value per key.
  static constexpr bool kDetectsDuplicates = false;

 private:
  using Member = Json::object_t::value_type;
  // One open container. `index` is the number of elements or members handed out so far; `members`
  // stays empty for an array.
  struct Frame {
    const Json* container;
    std::vector<const Member*> members;  // maps: in ascending key order
    size_t index;
  };
  const Json* current_;
  std::vector<Frame> frames_;
};

// ---------------------------------------------------------------------------
// The record reader, the same for both cursors.

template <class Cursor>
class Reader {
 public:
  explicit Reader(Cursor& c) : c_(c) {}

  Result<Json> read(const Type& t) {
    ZV_TRY(shape, c_.peek());
    // Decided before the kind is looked at, so the checks for each kind needn't allow for null.
    if (t.nullable && shape == Shape::Null) return c_.take_scalar();
    switch (t.kind) {
      case Kind::String: return scalar(shape, "a string", &jsonread::as_string);
      case Kind::Bool: return scalar(shape, "a boolean", &jsonread::as_bool);
      case Kind::U8: return scalar(shape, "u8", &jsonread::as_u8);
      case Kind::U16: return scalar(shape, "u16", &jsonread::as_u16);
      case Kind::U32: return scalar(shape, "u32", &jsonread::as_u32);
      case Kind::I32: return scalar(shape, "i32", &jsonread::as_i32);
      case Kind::I64: return scalar(shape, "i64", &jsonread::as_i64);
      case Kind::U64: return scalar(shape, "u64", &jsonread::as_u64);
      case Kind::StringList: return list(shape, string());
      case Kind::RecordList: return list(shape, record_item(*t.record));
      case Kind::Record: return record(*t.record, shape);
      case Kind::Enum: return enumeration(*t.enumeration, shape);
    }
    return c_.err("unsupported field type");
  }

  Result<Json> record(const Record& r, Shape shape) {
    if (shape == Shape::Object) return map_form(r);
    if (shape == Shape::Array) return array_form(r);
    return found_other(shape, "struct " + r.name);
  }

 private:
  // An error naming what was found (consuming it when it is a scalar).
  std::unexpected<std::string> found_other(Shape shape, const std::string& expected) {
    // A container is named by its shape alone and left unread; the failure ends the reading, so
    // the cursor's place no longer matters.
    if (shape == Shape::Array || shape == Shape::Object) {
      return c_.err("invalid type: " + shape_name(shape) + ", expected " + expected);
    }
    ZV_TRY(v, c_.take_scalar());
    return c_.err(jsonread::invalid_type(v, expected));
  }

  // `check` only judges the value: what it converts to is dropped, and the JSON value goes on as
  // it was read.
  template <class T>
  Result<Json> scalar(Shape shape, const char* expected, Result<T> (*check)(const Json&)) {
    if (shape == Shape::Array || shape == Shape::Object) return found_other(shape, expected);
    auto v = c_.take_scalar();
    if (!v) return v;
    if (auto ok = check(*v); !ok) return c_.err(ok.error());
    return v;
  }

  // Within Reader the name `record` means the member function, so the item type is built here.
  static Type record_item(const Record& r) {
    Type t{Kind::Record};
    t.record = &r;
    return t;
  }

  Result<Json> list(Shape shape, const Type& item_type) {
    if (shape != Shape::Array) return found_other(shape, "a sequence");
    ZV_TRY(c_.begin_array());
    Json out = Json::array();
    for (;;) {
      ZV_TRY(more, c_.next_element());
      if (!more) break;
      auto item = read(item_type);
      if (!item) return item;
      out.push_back(std::move(*item));
    }
    ZV_TRY(c_.finish_array());
    return out;
  }

  // A variant comes as its name in a string or as a map from its name to null: "a" and {"a": null}
  // both answer the string "a".
  Result<Json> enumeration(const Enum& e, Shape shape) {
    auto unknown = [&](const std::string& text) {
      std::string list;
      for (size_t i = 0; i < e.variants.size(); ++i) list += (i ? ", `" : "`") + e.variants[i] + "`";
      return c_.err(jsonread::unknown_variant(text, "one of " + list));
    };
    auto known = [&](const std::string& text) {
      return std::find(e.variants.begin(), e.variants.end(), text) != e.variants.end();
    };
    if (shape == Shape::String) {
      auto v = c_.take_scalar();
      if (!v) return v;
      if (!known(v->template get<std::string>())) return unknown(v->template get<std::string>());
      return v;
    }
    if (shape != Shape::Object) return found_other(shape, "string or map");
    ZV_TRY(c_.begin_object());
    ZV_TRY(key, c_.next_key());
    if (!key) return c_.err("invalid value: map, expected map with a single key");
    if (!known(*key)) return unknown(*key);
    ZV_TRY(value_shape, c_.peek());
    if (value_shape != Shape::Null) return found_other(value_shape, "unit");
    (void)c_.take_scalar();
    // Asking once more refuses a second key and also closes the map: without it ValueCursor would
    // keep the map's frame on its stack.
    ZV_TRY(end, c_.next_key());
    if (end) return c_.err("invalid value: map, expected map with a single key");
    return Json(*key);
  }

  Result<Json> map_form(const Record& r) {
    ZV_TRY(c_.begin_object());
    // One slot for each field, in the record's order; an empty one means its key hasn't come.
    std::vector<std::optional<Json>> values(r.fields.size());
    for (;;) {
      ZV_TRY(key, c_.next_key());
      if (!key) break;
      size_t i = 0;
      while (i < r.fields.size() && r.fields[i].name != *key) ++i;
      if (i == r.fields.size()) {
        // A key the record doesn't name is no error, but its value must be passed before the next
        // key is asked for.
        ZV_TRY(c_.skip_value());
        continue;
      }
      // A field read as null fills its slot too, so a second one is still a repeat.
      if (Cursor::kDetectsDuplicates && values[i]) return c_.err(duplicate_field(*key));
      auto v = read(r.fields[i].type);
      if (!v) return v;
      values[i] = std::move(*v);
    }
    // Built from the record's fields, not the document's keys, so each field is present in the
    // result whichever were left out.
    Json out = Json::object();
    for (size_t i = 0; i < r.fields.size(); ++i) {
      const Field& f = r.fields[i];
      if (values[i]) {
        out[f.name] = std::move(*values[i]);
      } else if (f.presence == Presence::Required) {
        return c_.err(missing_field(f.name));
      } else {
        // A default goes in as it stands, without a check against the field's type.
        out[f.name] = f.presence == Presence::Defaulted ? f.default_value : Json(nullptr);
      }
    }
    return out;
  }

  // Elements stand for fields by position: with fields a and b, ["x", "y"] gives a = "x" and b =
  // "y".
  Result<Json> array_form(const Record& r) {
    ZV_TRY(c_.begin_array());
    Json out = Json::object();
    for (size_t i = 0; i < r.fields.size(); ++i) {
      const Field& f = r.fields[i];
      ZV_TRY(more, c_.next_element());
      if (!more) {
        // Only a defaulted field may be left off the end. An optional one, which map_form fills
        // with null, must be written out here: two elements for three fields, the third optional,
        // fail with "invalid length 2". The loop goes on through later fields, so a cursor must
        // keep answering false once its array has ended.
        if (f.presence == Presence::Defaulted) {
          out[f.name] = f.default_value;
          continue;
        }
        return c_.err(wrong_length(i, r.name, r.fields.size()));
      }
      auto v = read(f.type);
      if (!v) return v;
      out[f.name] = std::move(*v);
    }
    ZV_TRY(c_.finish_array());
    return out;
  }

  Cursor& c_;
};

template <class Cursor>
Result<Json> read_document(const Record& r, Cursor& c) {
  ZV_TRY(shape, c.peek());
  Reader<Cursor> reader(c);
  // Goes to `record` and not `read`, so a document that is null fails as a wrong type.
  auto out = reader.record(r, shape);
  if (!out) return out;
  ZV_TRY(c.finish_document());
  return out;
}

}  // namespace

Result<Json> read_file(const Record& record, std::string_view text) {
  TextCursor c(text);
  return read_document(record, c);
}

Result<Json> read_ipc(const Record& record, const Json& value) {
  ValueCursor c(value);
  return read_document(record, c);
}

Result<Fields> Fields::open(const Json& value, std::string_view name, std::initializer_list<std::string_view> fields,
                            ArrayForm form) {
  if (value.is_object()) {
    Fields r;
    // The whole object is copied, members not in `fields` included.
    r.owned_ = value;
    return r;
  }
  if (!value.is_array()) return fail(jsonread::invalid_type(value, "struct " + std::string(name)));
  // Too many elements are refused in either form, too few only under ArrayForm::All. Otherwise two
  // elements for three names set the first two, and the third is simply absent from the object.
  if (value.size() > fields.size() || (form == ArrayForm::All && value.size() < fields.size())) {
    return fail(wrong_length(value.size(), name, fields.size()));
  }
  Fields r;
  r.owned_ = Json::object();
  std::size_t i = 0;
  for (auto f : fields) {
    if (i >= value.size()) break;
    r.owned_[std::string(f)] = value[i++];
  }
  return r;
}

Result<Fields> Fields::open_object(const Json& value, std::string_view name) {
  if (!value.is_object()) return fail(jsonread::invalid_type(value, "struct " + std::string(name)));
  Fields r;
  // Not copied, unlike in `open`: `value` must outlive what is returned.
  r.borrowed_ = &value;
  return r;
}

const Json* Fields::find(std::string_view key) const {
  const Json& obj = object();
  auto it = obj.find(std::string(key));
  // Null means the key is absent; a member that holds null gives a pointer to that null value.
  return it == obj.end() ? nullptr : &*it;
}

Status Fields::required_strings(std::initializer_list<StringSlot> slots) const {
  // Slots are read in the order given, and those after the first failure are left untouched.
  for (auto [key, out] : slots) ZV_TRY(required(key, *out, &jsonread::as_string));
  return {};
}

Status Fields::optional_strings(std::initializer_list<OptionalStringSlot> slots) const {
  for (auto [key, out] : slots) ZV_TRY(optional(key, *out, &jsonread::as_string));
  return {};
}

Result<Json> parse_document(std::string_view text) {
  // The parser would skip a byte-order mark; a stored file must not carry one.
  if (text.starts_with("\xEF\xBB\xBF")) return fail("expected value at line 1 column 1");
  if (nested_too_deep(text)) return fail(std::string(kTooDeepMessage));
  auto read = read_json(text, {.noted = true, .stop = true});
  // A repeated key is told ahead of a parse error; parse_refusing_repeats tells them the other way
  // round.
  if (read.repeated) return fail(duplicate_field(*read.repeated));
  if (!read.error.empty()) return fail(std::move(read.error));
  return std::move(read.value);
}

Result<Json> parse_refusing_repeats(std::string_view text, std::string_view repeatable_in) {
  if (nested_too_deep(text)) return fail(std::string(kTooDeepMessage));
  auto read = read_json(text, {.noted = true, .allowed_under = repeatable_in});
  if (!read.error.empty()) return fail(std::move(read.error));
  if (read.repeated) return fail(duplicate_field(*read.repeated));
  return std::move(read.value);
}

}  // namespace zv::strict
