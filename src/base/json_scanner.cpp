/*
 * Walks a JSON text with one cursor, pos_, that only moves forward, and reads each value when the
 * caller asks for it. A reader peeks at the shape, then takes a scalar or opens a container and
 * alternates next_element or next_key with a read of the value until the answer is false. Two
 * fields carry the nesting: depth_ counts the open containers, and first_ tells separator whether
 * a comma is due. A fault comes back as an error with the position reached, and nothing rewinds
 * the cursor after it.
 */
#include "base/json_scanner.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "base/utf8.h"

namespace zv::jsonscan {

std::string Scanner::fail_at(std::string msg) const {
  size_t line = 1, line_start = 0;
  for (size_t i = 0; i < pos_; ++i) {
    if (s_[i] == '\n') ++line, line_start = i + 1;
  }
  return msg + " at line " + std::to_string(line) + " column " + std::to_string(pos_ - line_start);
}

// Judges by the first byte alone and leaves the cursor on it, so "nul" still counts as Null here
// and fails later in literal.
Result<Shape> Scanner::peek() {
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

Result<Json> Scanner::take_scalar() {
  ZV_TRY(shape, peek());
  switch (shape) {
    case Shape::Null: return literal("null", Json(nullptr));
    case Shape::Bool: return s_[pos_] == 't' ? literal("true", Json(true)) : literal("false", Json(false));
    case Shape::String: {
      ZV_TRY(str, parse_string());
      return Json(std::move(str));
    }
    case Shape::Number: return parse_number();
    default: return err("expected value");
  }
}

Status Scanner::take_string(std::string& out) {
  skip_ws();
  if (pos_ < s_.size() && s_[pos_] == '"') return parse_string_into(out);
  // Run for its error: the end of the text or a byte that starts no value is reported as such,
  // before the general message below.
  ZV_TRY(peek());
  return err("expected a string");
}

Result<bool> Scanner::take_bool() {
  ZV_TRY(shape, peek());
  if (shape != Shape::Bool) return err("expected a boolean");
  bool value = s_[pos_] == 't';
  ZV_TRY(literal(value ? "true" : "false", Json()));
  return value;
}

Result<std::optional<std::string_view>> Scanner::take_unsigned_digits() {
  ZV_TRY(shape, peek());
  // None leaves the cursor in one of two places: still before a value that is no number, but past
  // a number such as -1 or 1.5, which scan_number has consumed.
  if (shape != Shape::Number) return std::optional<std::string_view>{};
  ZV_TRY(number, scan_number());
  if (number.negative || !number.integral) return std::optional<std::string_view>{};
  // The digits are a view into the scanned text and are not checked for range.
  return std::optional<std::string_view>(number.text);
}

// Both step over one byte whatever it is, so the caller must have peeked the matching shape first.
Status Scanner::begin_array() { return enter(); }
Status Scanner::begin_object() { return enter(); }

Result<bool> Scanner::next_element() {
  skip_ws();
  if (pos_ >= s_.size()) return err("EOF while parsing a list");
  // The bracket stays for finish_array, whereas next_key consumes its closing brace itself.
  // Testing it before separator lets an empty array through without a comma.
  if (s_[pos_] == ']') return false;
  ZV_TRY(separator(']'));
  return true;
}

Status Scanner::finish_array() {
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

// Before every member but the first: the comma, with a member after it.
Status Scanner::separator(char close) {
  // In [1,2] the first call only clears first_; the second consumes the comma and stops on the 2.
  // Callers have already made sure that pos_ is inside the text.
  if (first_) {
    first_ = false;
    return {};
  }
  if (s_[pos_] != ',') {
    ++pos_;
    return err(std::string("expected `,` or `") + close + "`");
  }
  ++pos_;
  skip_ws();
  if (pos_ >= s_.size()) return err("EOF while parsing a value");
  if (s_[pos_] == close) {
    ++pos_;
    return err("trailing comma");
  }
  return {};
}

Result<std::optional<std::string>> Scanner::next_key() {
  std::string key;
  ZV_TRY(more, next_key(key));
  if (!more) return std::optional<std::string>{};
  return std::optional<std::string>(std::move(key));
}

Result<bool> Scanner::next_key(std::string& key) {
  skip_ws();
  if (pos_ >= s_.size()) return err("EOF while parsing an object");
  if (s_[pos_] == '}') {
    ++pos_;
    leave();
    return false;
  }
  ZV_TRY(separator('}'));
  // No end check is needed: separator succeeds only with pos_ on a byte of the text.
  if (s_[pos_] != '"') {
    ++pos_;
    return err("key must be a string");
  }
  ZV_TRY(parse_string_into(key));
  skip_ws();
  if (pos_ >= s_.size()) return err("EOF while parsing an object");
  if (s_[pos_] != ':') {
    ++pos_;
    return err("expected `:`");
  }
  ++pos_;
  return true;
}

Status Scanner::skip_value() {
  ZV_TRY(shape, peek());
  if (shape == Shape::Array) {
    ZV_TRY(begin_array());
    for (;;) {
      ZV_TRY(more, next_element());
      if (!more) break;
      // The recursion is bounded, because enter refuses a container nested too deep.
      ZV_TRY(skip_value());
    }
    return finish_array();
  }
  if (shape == Shape::Object) {
    ZV_TRY(begin_object());
    std::string key;
    for (;;) {
      ZV_TRY(more, next_key(key));
      if (!more) return {};
      ZV_TRY(skip_value());
    }
  }
  // Without the conversion to a double, 1e999 passes here; through take_scalar it would be out of
  // range.
  if (shape == Shape::Number && skipped_ == SkippedNumbers::Grammar) {
    ZV_TRY(scan_number());
    return {};
  }
  ZV_TRY(take_scalar());
  return {};
}

Status Scanner::finish_document() {
  skip_ws();
  if (pos_ < s_.size()) {
    ++pos_;
    return err("trailing characters");
  }
  return {};
}

Status Scanner::enter() {
  skip_ws();
  ++pos_;  // the bracket the caller peeked
  if (++depth_ >= kMaxDepth) return err("recursion limit exceeded");
  // One flag serves every level. The parent's value need not be saved, as leave knows what it must
  // be.
  first_ = true;
  return {};
}

void Scanner::leave() {
  --depth_;
  // The container just closed was an element of its parent, so the parent
  // is past its first element.
  first_ = false;
}

// Compares byte by byte so that the error points at the first wrong one. What follows the word is
// not looked at: the x of "nullx" is left for the next call to refuse.
Result<Json> Scanner::literal(std::string_view word, Json value) {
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

Result<Scanner::NumberText> Scanner::scan_number() {
  size_t start = pos_;
  NumberText out;
  auto digit = [&] { return pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9'; };
  // A digit must come next: the fault is the end of the text or the byte.
  auto need_digit = [&]() -> Status {
    if (digit()) return {};
    if (pos_ >= s_.size()) return err("EOF while parsing a value");
    ++pos_;
    return err("invalid number");
  };
  if (s_[pos_] == '-') out.negative = true, ++pos_;
  ZV_TRY(need_digit());
  if (s_[pos_] == '0') {
    ++pos_;
    // A leading zero must stand alone: 0 and 0.5 pass, 01 does not.
    if (digit()) {
      ++pos_;
      return err("invalid number");
    }
  } else {
    while (digit()) ++pos_;
  }
  if (pos_ < s_.size() && s_[pos_] == '.') {
    out.integral = false;
    ++pos_;
    ZV_TRY(need_digit());
    while (digit()) ++pos_;
  }
  if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
    // An exponent makes the number non-integral even when its value is whole, so 1e2 is read as a
    // double.
    out.integral = false;
    ++pos_;
    if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
    ZV_TRY(need_digit());
    while (digit()) ++pos_;
  }
  out.text = s_.substr(start, pos_ - start);
  return out;
}

Result<Json> Scanner::parse_number() {
  ZV_TRY(number, scan_number());
  // The strto functions need terminated text, and the view runs on into the rest of the document.
  std::string text(number.text);
  if (number.integral) {
    // The conversions set errno on overflow but never clear it, so an old value would look like a
    // failure. 18446744073709551616 is one too many for 64 bits and falls through to strtod.
    errno = 0;
    if (number.negative) {
      long long v = std::strtoll(text.c_str(), nullptr, 10);
      if (errno == 0) return Json(static_cast<int64_t>(v));
    } else {
      unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
      if (errno == 0) return Json(static_cast<uint64_t>(v));
    }
    // Integers beyond 64 bits read as floating point, as in the IPC parse.
  }
  double d = std::strtod(text.c_str(), nullptr);
  if (std::isinf(d)) return err("number out of range");
  return Json(d);
}

Result<unsigned> Scanner::hex4() {
  unsigned v = 0;
  for (int i = 0; i < 4; ++i) {
    if (pos_ >= s_.size()) return err("EOF while parsing a string");
    char c = s_[pos_++];
    // Each digit shifts the earlier ones up four bits: 00e9 gives 14, then 14 * 16 + 9 = 233.
    v <<= 4;
    if (c >= '0' && c <= '9') v |= static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') v |= static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') v |= static_cast<unsigned>(c - 'A' + 10);
    else return err("invalid escape");
  }
  return v;
}

Result<std::string> Scanner::parse_string() {
  std::string out;
  ZV_TRY(parse_string_into(out));
  return out;
}

// At the opening quote.
Status Scanner::parse_string_into(std::string& out) {
  ++pos_;
  // Cleared because callers such as skip_value pass the same string for key after key.
  out.clear();
  for (;;) {
    // Plain bytes are copied a run at a time (the hot loop of reading audit
    // lines, hence the local pointers).
    const char* run = s_.data() + pos_;
    const char* end = s_.data() + s_.size();
    const char* p = run;
    while (p < end) {
      // Unsigned, since a signed char would make bytes from 0x80 up negative and stop the run as
      // control characters.
      auto c = static_cast<unsigned char>(*p);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++p;
    }
    out.append(run, static_cast<size_t>(p - run));
    // The run moved only the local pointer, so pos_ must catch up before an error reports it or
    // the next byte is read.
    pos_ = static_cast<size_t>(p - s_.data());
    if (pos_ >= s_.size()) return err("EOF while parsing a string");
    char c = s_[pos_++];
    if (c == '"') return {};
    if (c != '\\') return err("control character (\\u0000-\\u001F) found while parsing a string");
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
        ZV_TRY(cp, hex4());
        if (cp >= 0xDC00 && cp <= 0xDFFF) return err("lone leading surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (pos_ + 1 >= s_.size() || s_[pos_] != '\\' || s_[pos_ + 1] != 'u') {
            return err("unexpected end of hex escape");
          }
          pos_ += 2;
          ZV_TRY(lo, hex4());
          if (lo < 0xDC00 || lo > 0xDFFF) return err("lone leading surrogate in hex escape");
          // Joins the pair, ten bits from each half: D83D and DE00 give 0x10000 + 0xF400 + 0x200 =
          // 0x1F600.
          cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        }
        utf8::append(out, cp);
        break;
      }
      default: return err("invalid escape");
    }
  }
}

}  // namespace zv::jsonscan
