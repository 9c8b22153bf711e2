/*
 * Checks JSON against a declared record and returns an object with the declared fields in declared
 * order, or an error text. One Reader does the checking over either of two cursors with the same
 * interface: TextCursor tokenises text and reports positions, ValueCursor walks a value that is
 * already parsed. The Reader peeks at the next value's shape and then consumes it through the
 * cursor. An array must be closed with finish_array, while an object closes itself when next_key
 * returns nothing. After an error the cursor is not rewound, so the read has to be given up.
 */
#include "lib/strict_reader.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "lib/utf8.h"
#include "lib/json_read.h"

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
// Only the address is stored, so the Record must outlive every Type made from it; do not pass a
// temporary.
Type record(const Record& r) {
  Type t{Kind::Record};
  t.record = &r;
  return t;
}
// Keeps only the address of the Enum, with the same lifetime rule as record.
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
// The type is made nullable, so in the object form an explicit null and an absent key both end up
// as null.
Field optional(std::string name, Type type) { return {std::move(name), Presence::Optional, nullable(type), Json()}; }
// The default stands in for an absent field only. An explicit null is still refused unless the
// type was made nullable, and the default itself is not checked against the type.
Field defaulted(std::string name, Type type, Json default_value) {
  return {std::move(name), Presence::Defaulted, type, std::move(default_value)};
}

namespace {

// What the next value is, before it is read.
enum class Shape { Null, Bool, Number, String, Array, Object };

// Meant for arrays and objects only: any other shape would also be called a map.
std::string shape_name(Shape s) { return s == Shape::Array ? "sequence" : "map"; }

// ---------------------------------------------------------------------------
// File cursor: a pull tokenizer over the text, tracking the position.

class TextCursor {
 public:
  explicit TextCursor(std::string_view text) : s_(text) {}

  std::string fail_at(std::string msg) const {
    size_t line = 1, line_start = 0;
    for (size_t i = 0; i < pos_; ++i) {
      if (s_[i] == '\n') ++line, line_start = i + 1;
    }
    return msg + " at line " + std::to_string(line) + " column " + std::to_string(pos_ - line_start);
  }
  std::unexpected<std::string> err(std::string msg) const { return std::unexpected(fail_at(std::move(msg))); }

  // Judges by the first byte alone and leaves it unread, so a misspelt null still has the shape
  // Null and fails later in literal. A byte that can start no value is consumed, so that the
  // reported column includes it.
  Result<Shape> peek() {
    skip_ws();
    if (pos_ >= s_.size()) return err("EOF while parsing a value");
    switch (s_[pos_]) {
      case 'n': return Shape::Null;
      case 't':
      case 'f': return Shape::Bool;
      case '"': return Shape::String;
      case '[': return Shape::Array;
      case '{': return Shape::Object;
      default:
        if (s_[pos_] == '-' || (s_[pos_] >= '0' && s_[pos_] <= '9')) return Shape::Number;
        ++pos_;
        return err("expected value");
    }
  }

  // Consumes a null, boolean, number or string and returns it as a value.
  Result<Json> take_scalar() {
    auto shape = peek();
    if (!shape) return std::unexpected(shape.error());
    switch (*shape) {
      case Shape::Null: return literal("null", Json(nullptr));
      case Shape::Bool: return s_[pos_] == 't' ? literal("true", Json(true)) : literal("false", Json(false));
      case Shape::String: {
        auto str = parse_string();
        if (!str) return std::unexpected(str.error());
        return Json(std::move(*str));
      }
      case Shape::Number: return parse_number();
      default: return err("expected value");
    }
  }

  Status begin_array() { return enter('['); }
  Status begin_object() { return enter('{'); }

  // True when another element follows (and is next); false at the closing
  // bracket, which finish_array consumes.
  Result<bool> next_element() {
    skip_ws();
    if (pos_ >= s_.size()) return err("EOF while parsing a list");
    if (s_[pos_] == ']') return false;
    // A comma is required before every element but the first. For [1,] the second call consumes
    // the comma, finds the bracket and reports a trailing comma.
    if (!first_.back()) {
      if (s_[pos_] != ',') {
        ++pos_;
        return err("expected `,` or `]`");
      }
      ++pos_;
      skip_ws();
      if (pos_ < s_.size() && s_[pos_] == ']') {
        ++pos_;
        return err("trailing comma");
      }
    }
    first_.back() = false;
    return true;
  }

  // Ends an array after the reader took what it wanted: more elements are
  // "trailing characters".
  Status finish_array() {
    // Also called when the reader stops early: with two fields and [1,2,3] the next byte is the
    // second comma, which is refused here.
    skip_ws();
    if (pos_ < s_.size() && s_[pos_] == ']') {
      ++pos_;
      leave();
      return {};
    }
    if (pos_ >= s_.size()) return err("EOF while parsing a list");
    ++pos_;
    return err("trailing characters");
  }

  // The next key (document order) with its colon consumed, or nullopt once the
  // object has closed.
  Result<std::optional<std::string>> next_key() {
    // Only the key and colon are consumed. The caller must read or skip the value before calling
    // again, or the next call meets the value where it wants a comma.
    skip_ws();
    if (pos_ >= s_.size()) return err("EOF while parsing an object");
    if (s_[pos_] == '}') {
      ++pos_;
      // The closing brace is handled here, so objects have no finishing call of their own.
      leave();
      return std::optional<std::string>{};
    }
    if (!first_.back()) {
      if (s_[pos_] != ',') {
        ++pos_;
        return err("expected `,` or `}`");
      }
      ++pos_;
      skip_ws();
      if (pos_ >= s_.size()) return err("EOF while parsing a value");
      if (s_[pos_] == '}') {
        ++pos_;
        return err("trailing comma");
      }
    }
    first_.back() = false;
    if (s_[pos_] != '"') {
      ++pos_;
      return err("key must be a string");
    }
    auto key = parse_string();
    if (!key) return std::unexpected(key.error());
    skip_ws();
    if (pos_ >= s_.size()) return err("EOF while parsing an object");
    if (s_[pos_] != ':') {
      ++pos_;
      return err("expected `:`");
    }
    ++pos_;
    return std::optional<std::string>(std::move(*key));
  }

  // Values of unknown keys are still tokenised in full, so broken syntax inside them fails the
  // read. The recursion is bounded by the depth check in enter.
  Status skip_value() {
    auto shape = peek();
    if (!shape) return std::unexpected(shape.error());
    if (*shape == Shape::Array) {
      if (auto st = begin_array(); !st) return st;
      for (;;) {
        auto more = next_element();
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        if (auto st = skip_value(); !st) return st;
      }
      return finish_array();
    }
    if (*shape == Shape::Object) {
      if (auto st = begin_object(); !st) return st;
      for (;;) {
        auto key = next_key();
        if (!key) return std::unexpected(key.error());
        if (!*key) return {};
        if (auto st = skip_value(); !st) return st;
      }
    }
    auto v = take_scalar();
    if (!v) return std::unexpected(v.error());
    return {};
  }

  // Only white space may follow the value.
  Status finish_document() {
    skip_ws();
    if (pos_ < s_.size()) {
      ++pos_;
      return err("trailing characters");
    }
    return {};
  }

  // Keys arrive in document order and may repeat.
  static constexpr bool kDetectsDuplicates = true;

 private:
  // The outermost value is level 1; level 128 is refused.
  static constexpr int kMaxDepth = 128;

  void skip_ws() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
  }

  Status enter(char open) {
    skip_ws();
    ++pos_;  // the bracket the caller peeked
    (void)open;
    // The limit also bounds the C++ recursion in skip_value and in the Reader. 127 open containers
    // pass; opening one more fails.
    if (++depth_ >= kMaxDepth) return err("recursion limit exceeded");
    first_.push_back(true);
    return {};
  }
  void leave() {
    --depth_;
    first_.pop_back();
  }

  // Compares byte by byte so that the error column stops at the first wrong letter. What follows
  // the word is not looked at: in nullx the x is left for the next call to refuse.
  Result<Json> literal(std::string_view word, Json value) {
    for (char c : word) {
      if (pos_ >= s_.size()) return err("EOF while parsing a value");
      if (s_[pos_] != c) {
        ++pos_;
        return err("expected ident");
      }
      ++pos_;
    }
    return value;
  }

  // Called with the cursor on a minus sign or a digit, as peek has established. The number's
  // grammar is checked by hand because the strto functions accept forms that JSON does not, such
  // as leading zeros, a plus sign or hexadecimal.
  Result<Json> parse_number() {
    size_t start = pos_;
    auto digit = [&] { return pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9'; };
    bool negative = false;
    if (s_[pos_] == '-') negative = true, ++pos_;
    if (!digit()) {
      if (pos_ >= s_.size()) return err("EOF while parsing a value");
      ++pos_;
      return err("invalid number");
    }
    // A leading zero must stand alone: 0 and 0.5 pass, 01 is refused.
    if (s_[pos_] == '0') {
      ++pos_;
      if (digit()) {
        ++pos_;
        return err("invalid number");
      }
    } else {
      while (digit()) ++pos_;
    }
    bool integral = true;
    if (pos_ < s_.size() && s_[pos_] == '.') {
      integral = false;
      ++pos_;
      if (!digit()) {
        if (pos_ >= s_.size()) return err("EOF while parsing a value");
        ++pos_;
        return err("invalid number");
      }
      while (digit()) ++pos_;
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      integral = false;
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (!digit()) {
        if (pos_ >= s_.size()) return err("EOF while parsing a value");
        ++pos_;
        return err("invalid number");
      }
      while (digit()) ++pos_;
    }
    // The strto functions need a terminated string, which a view into the text does not give.
    std::string text(s_.substr(start, pos_ - start));
    if (integral) {
      // These functions set errno on overflow but do not clear it on success, so a stale value
      // would look like an overflow.
      errno = 0;
      if (negative) {
        long long v = std::strtoll(text.c_str(), nullptr, 10);
        if (errno == 0) return Json(static_cast<int64_t>(v));
      } else {
        unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
        // 18446744073709551615 still fits here; one more overflows and falls through to the
        // floating-point reading.
        if (errno == 0) return Json(static_cast<uint64_t>(v));
      }
      // Integers beyond 64 bits read as floating point, as in the IPC parse.
    }
    double d = std::strtod(text.c_str(), nullptr);
    // Something like 1e400 is refused, while a value too small to represent is accepted as strtod
    // rounds it.
    if (std::isinf(d)) return err("number out of range");
    return Json(d);
  }

  // Reads exactly four hexadecimal digits of either case, shifting four bits for each: 00e9 gives
  // 233.
  Result<unsigned> hex4() {
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
      if (pos_ >= s_.size()) return err("EOF while parsing a string");
      char c = s_[pos_++];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') v |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') v |= static_cast<unsigned>(c - 'A' + 10);
      else return err("invalid escape");
    }
    return v;
  }


  // At the opening quote.
  Result<std::string> parse_string() {
    // Steps over the opening quote. Bytes from 0x20 up, other than a quote or backslash, are
    // copied unchanged, so multi-byte UTF-8 passes straight through.
    ++pos_;
    std::string out;
    for (;;) {
      if (pos_ >= s_.size()) return err("EOF while parsing a string");
      char c = s_[pos_++];
      if (c == '"') return out;
      // JSON allows control characters in a string only as escapes, so a raw line feed ends the
      // read here.
      if (static_cast<unsigned char>(c) < 0x20) return err("control character (\\u0000-\\u001F) found while parsing a string");
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (pos_ >= s_.size()) return err("EOF while parsing a string");
      char e = s_[pos_++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          auto hi = hex4();
          if (!hi) return std::unexpected(hi.error());
          unsigned cp = *hi;
          // A low surrogate has no meaning without a high one before it.
          if (cp >= 0xDC00 && cp <= 0xDFFF) return err("lone leading surrogate in hex escape");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (pos_ + 1 >= s_.size() || s_[pos_] != '\\' || s_[pos_ + 1] != 'u') {
              return err("unexpected end of hex escape");
            }
            pos_ += 2;
            auto lo = hex4();
            if (!lo) return std::unexpected(lo.error());
            if (*lo < 0xDC00 || *lo > 0xDFFF) return err("lone leading surrogate in hex escape");
            // Joins the pair into one code point. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200,
            // which is 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
          }
          utf8::append(out, cp);
          break;
        }
        default: return err("invalid escape");
      }
    }
  }

  std::string_view s_;
  // The number of bytes consumed so far, from which fail_at works out the position.
  size_t pos_ = 0;
  int depth_ = 0;
  // One entry per open container, true until its first element or key is taken. It must grow and
  // shrink together with depth_.
  std::vector<bool> first_;
};

// ---------------------------------------------------------------------------
// IPC cursor: walks a parsed value; object keys in ascending byte order.

class ValueCursor {
 public:
  // Keeps a pointer to the value, so the root must outlive the cursor and stay unchanged while it
  // is walked.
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

  // Returns a copy and does not advance; current_ moves only in next_element and next_key.
  Result<Json> take_scalar() { return *current_; }

  Status begin_array() {
    frames_.push_back({current_, {}, 0});
    return {};
  }
  Status begin_object() {
    Frame f{current_, {}, 0};
    for (auto it = current_->begin(); it != current_->end(); ++it) f.keys.push_back(it.key());
    // Sorting also fixes which error comes first: of two bad fields, the one with the smaller key
    // is reported, whatever order the sender used.
    std::sort(f.keys.begin(), f.keys.end());
    frames_.push_back(std::move(f));
    return {};
  }

  Result<bool> next_element() {
    Frame& f = frames_.back();
    if (f.index >= f.container->size()) return false;
    current_ = &(*f.container)[f.index++];
    return true;
  }

  Status finish_array() {
    // Copied because the pop destroys the frame that the check below still needs. A five-element
    // array for a four-field record leaves the index at 4 and reports invalid length 5.
    Frame f = frames_.back();
    frames_.pop_back();
    if (f.index < f.container->size()) {
      return err("invalid length " + std::to_string(f.container->size()) + ", expected fewer elements in array");
    }
    return {};
  }

  Result<std::optional<std::string>> next_key() {
    Frame& f = frames_.back();
    if (f.index >= f.keys.size()) {
      // The frame goes away with the last key, matching the text cursor, where the closing brace
      // ends the object.
      frames_.pop_back();
      return std::optional<std::string>{};
    }
    const std::string& key = f.keys[f.index++];
    current_ = &f.container->at(key);
    return std::optional<std::string>(key);
  }

  // Nothing to consume: the next key is found through the frame's index, and the syntax was
  // settled when the value was parsed.
  Status skip_value() { return {}; }
  Status finish_document() { return {}; }

  // The parse already kept one value per key.
  static constexpr bool kDetectsDuplicates = false;

 private:
  // One open container. The keys stay empty for an array, and the index is that of the next child
  // to visit.
  struct Frame {
    const Json* container;
    std::vector<std::string> keys;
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
    auto shape = c_.peek();
    if (!shape) return std::unexpected(shape.error());
    // Null is accepted before the kind is looked at. For a type that is not nullable it goes on to
    // the kind's own check, which then words the error.
    if (t.nullable && *shape == Shape::Null) return c_.take_scalar();
    switch (t.kind) {
      case Kind::String: return scalar(*shape, "a string", &jsonread::as_string);
      case Kind::Bool: return scalar(*shape, "a boolean", &jsonread::as_bool);
      case Kind::U8: return scalar(*shape, "u8", &jsonread::as_u8);
      case Kind::U16: return scalar(*shape, "u16", &jsonread::as_u16);
      case Kind::U32: return scalar(*shape, "u32", &jsonread::as_u32);
      case Kind::I32: return scalar(*shape, "i32", &jsonread::as_i32);
      case Kind::I64: return scalar(*shape, "i64", &jsonread::as_i64);
      case Kind::U64: return scalar(*shape, "u64", &jsonread::as_u64);
      case Kind::StringList: return string_list(*shape);
      case Kind::Record: return record(*t.record, *shape);
      case Kind::Enum: return enumeration(*t.enumeration, *shape);
    }
    return c_.err("unsupported field type");
  }

  // A record may be written as an object, matched by name, or as an array, matched by position in
  // the declared fields.
  Result<Json> record(const Record& r, Shape shape) {
    if (shape == Shape::Object) return map_form(r);
    if (shape == Shape::Array) return array_form(r);
    return found_other(shape, "struct " + r.name);
  }

 private:
  // An error naming what was found (consuming it when it is a scalar).
  std::unexpected<std::string> found_other(Shape shape, const std::string& expected) {
    if (shape == Shape::Array || shape == Shape::Object) {
      return c_.err("invalid type: " + shape_name(shape) + ", expected " + expected);
    }
    // If the scalar is itself malformed, its syntax error is reported in place of the type error.
    auto v = c_.take_scalar();
    if (!v) return std::unexpected(v.error());
    return c_.err(jsonread::invalid_type(*v, expected));
  }

  template <class T>
  Result<Json> scalar(Shape shape, const char* expected, Result<T> (*check)(const Json&)) {
    if (shape == Shape::Array || shape == Shape::Object) return found_other(shape, expected);
    auto v = c_.take_scalar();
    if (!v) return v;
    // The check only judges; its converted value is dropped and the JSON value is returned as it
    // was read.
    if (auto ok = check(*v); !ok) return c_.err(ok.error());
    return v;
  }

  Result<Json> string_list(Shape shape) {
    if (shape != Shape::Array) return found_other(shape, "a sequence");
    if (auto st = c_.begin_array(); !st) return std::unexpected(st.error());
    Json out = Json::array();
    for (;;) {
      auto more = c_.next_element();
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      // Items are plain strings, not nullable ones, so a null inside the list fails the whole
      // list.
      auto item = read(string());
      if (!item) return item;
      out.push_back(std::move(*item));
    }
    if (auto st = c_.finish_array(); !st) return std::unexpected(st.error());
    return out;
  }

  // A variant may be written as its name or as an object with the name as its only key and null as
  // the value. Both forms return the plain name, so callers see one representation.
  Result<Json> enumeration(const Enum& e, Shape shape) {
    auto unknown = [&](const std::string& text) {
      std::string list;
      for (size_t i = 0; i < e.variants.size(); ++i) list += (i ? ", `" : "`") + e.variants[i] + "`";
      return c_.err("unknown variant `" + text + "`, expected one of " + list);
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
    if (auto st = c_.begin_object(); !st) return std::unexpected(st.error());
    auto key = c_.next_key();
    if (!key) return std::unexpected(key.error());
    if (!*key) return c_.err("invalid value: map, expected map with a single key");
    if (!known(**key)) return unknown(**key);
    auto value_shape = c_.peek();
    if (!value_shape) return std::unexpected(value_shape.error());
    if (*value_shape != Shape::Null) return found_other(*value_shape, "unit");
    (void)c_.take_scalar();
    // This call must find the end of the object; it also consumes the closing brace. A second key
    // is an error.
    auto end = c_.next_key();
    if (!end) return std::unexpected(end.error());
    if (*end) return c_.err("invalid value: map, expected map with a single key");
    return Json(**key);
  }

  Result<Json> map_form(const Record& r) {
    if (auto st = c_.begin_object(); !st) return std::unexpected(st.error());
    // One slot per declared field, by index. An empty slot means the key was absent, which differs
    // from a slot holding null.
    std::vector<std::optional<Json>> values(r.fields.size());
    for (;;) {
      auto key = c_.next_key();
      if (!key) return std::unexpected(key.error());
      if (!*key) break;
      size_t i = 0;
      while (i < r.fields.size() && r.fields[i].name != **key) ++i;
      if (i == r.fields.size()) {
        if (auto st = c_.skip_value(); !st) return std::unexpected(st.error());
        continue;
      }
      // Applies to declared fields only; an unknown key is skipped however often it appears.
      if (Cursor::kDetectsDuplicates && values[i]) return c_.err("duplicate field `" + **key + "`");
      auto v = read(r.fields[i].type);
      if (!v) return v;
      values[i] = std::move(*v);
    }
    Json out = Json::object();
    // Runs after the whole object has been read, so a bad value anywhere in it is reported before
    // a missing field. Going by declaration makes the output order independent of the input order.
    for (size_t i = 0; i < r.fields.size(); ++i) {
      const Field& f = r.fields[i];
      if (values[i]) {
        out[f.name] = std::move(*values[i]);
      } else if (f.presence == Presence::Required) {
        return c_.err("missing field `" + f.name + "`");
      } else {
        out[f.name] = f.presence == Presence::Defaulted ? f.default_value : Json(nullptr);
      }
    }
    return out;
  }

  Result<Json> array_form(const Record& r) {
    if (auto st = c_.begin_array(); !st) return std::unexpected(st.error());
    Json out = Json::object();
    for (size_t i = 0; i < r.fields.size(); ++i) {
      const Field& f = r.fields[i];
      auto more = c_.next_element();
      if (!more) return std::unexpected(more.error());
      if (!*more) {
        // A short array can leave out defaulted fields only; optional ones must be present, if
        // only as null. With three fields, the last not defaulted, and two elements, the error
        // says invalid length 2. Asking again after the end is harmless, because next_element
        // keeps answering false without moving.
        if (f.presence == Presence::Defaulted) {
          out[f.name] = f.default_value;
          continue;
        }
        return c_.err("invalid length " + std::to_string(i) + ", expected struct " + r.name + " with " +
                      std::to_string(r.fields.size()) + " elements");
      }
      auto v = read(f.type);
      if (!v) return v;
      out[f.name] = std::move(*v);
    }
    // Refuses elements beyond the declared fields.
    if (auto st = c_.finish_array(); !st) return std::unexpected(st.error());
    return out;
  }

  Cursor& c_;
};

// The outermost value must be a record, and for text nothing but white space may follow it.
template <class Cursor>
Result<Json> read_document(const Record& r, Cursor& c) {
  auto shape = c.peek();
  if (!shape) return std::unexpected(shape.error());
  Reader<Cursor> reader(c);
  auto out = reader.record(r, *shape);
  if (!out) return out;
  if (auto st = c.finish_document(); !st) return std::unexpected(st.error());
  return out;
}

}  // namespace

// The text is only viewed during the call; the returned value owns its strings.
Result<Json> read_file(const Record& record, std::string_view text) {
  TextCursor c(text);
  return read_document(record, c);
}

// Errors from this path carry no line or column, since a parsed value has no positions.
Result<Json> read_ipc(const Record& record, const Json& value) {
  ValueCursor c(value);
  return read_document(record, c);
}

}  // namespace zv::strict
