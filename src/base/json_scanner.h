#pragma once
// A strict pull scanner over one JSON text, for readers that check a record
// as they go instead of building the whole value first: stored records read
// field by field, and the audit lines verified by the thousand.
//
// It accepts exactly the JSON grammar (no comments, no trailing commas, no
// byte-order mark), decodes strings, and stops at the first fault with a
// message that ends " at line L column C" (column 0 before the first byte of
// a line). Arrays and objects may nest 127 levels; the 128th is "recursion
// limit exceeded". Object keys come in document order and may repeat: what a
// repeat means is the reader's business.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace zv::jsonscan {

// What the next value is, before it is read.
enum class Shape { Null, Bool, Number, String, Array, Object };

// How a value that is skipped is checked.
enum class SkippedNumbers {
  InRange,  // a number must also fit a double ("number out of range")
  Grammar,  // only its grammar is checked
};

class Scanner {
 public:
  explicit Scanner(std::string_view text, SkippedNumbers skipped = SkippedNumbers::InRange)
      : s_(text), skipped_(skipped) {}

  // `msg` with the position reached.
  std::string fail_at(std::string msg) const;
  std::unexpected<std::string> err(std::string msg) const { return std::unexpected(fail_at(std::move(msg))); }

  // The shape of the next value, after white space; a byte that starts no
  // value is "expected value".
  Result<Shape> peek();

  // Consumes a null, boolean, number or string and returns it as a value.
  // Integers read as 64-bit integers where they fit, else as doubles.
  Result<Json> take_scalar();
  // The same for one kind, without building a value (the next value must
  // have that shape).
  Status take_string(std::string& out);
  Result<bool> take_bool();
  // A number written as an integer without sign, fraction or exponent: its
  // digits. Any other number is none; a fault in the text is an error.
  Result<std::optional<std::string_view>> take_unsigned_digits();

  Status begin_array();
  Status begin_object();

  // True when another element follows (and is next); false at the closing
  // bracket, which finish_array consumes.
  Result<bool> next_element();
  // Ends an array after the reader took what it wanted: more elements are
  // "trailing characters".
  Status finish_array();

  // The next key (document order) with its colon consumed, or nullopt once
  // the object has closed.
  Result<std::optional<std::string>> next_key();
  // The same into `key`: true when a key was read.
  Result<bool> next_key(std::string& key);

  // Checks and passes over the next value.
  Status skip_value();

  // Only white space may follow the value.
  Status finish_document();

 private:
  // The outermost value is level 1; level 128 is refused.
  static constexpr int kMaxDepth = 128;

  // Where a number's text ends and what kind it is, after its grammar was
  // checked.
  struct NumberText {
    std::string_view text;
    bool negative = false;
    bool integral = true;
  };

  void skip_ws() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
  }
  Status enter();
  Status separator(char close);
  void leave();
  Result<Json> literal(std::string_view word, Json value);
  Result<NumberText> scan_number();
  Result<Json> parse_number();
  Result<unsigned> hex4();
  Result<std::string> parse_string();
  Status parse_string_into(std::string& out);

  std::string_view s_;
  size_t pos_ = 0;
  int depth_ = 0;
  bool first_ = true;  // the open container has no element yet
  SkippedNumbers skipped_;
};

}  // namespace zv::jsonscan
