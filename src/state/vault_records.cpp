#include "state/vault_records.h"

#include <algorithm>
#include <array>
#include <string>

#include "base/json_members.h"
#include "base/json_scanner.h"
#include "base/strict_reader.h"
#include "base/utf8.h"
#include "state/audit_entry.h"

namespace zv::state::vault_records {

namespace {

using jsonscan::Scanner;
using jsonscan::Shape;

// Whether a run of digits (no leading zeros) is at most `max`.
bool at_most(std::string_view digits, std::string_view max) {
  return digits.size() < max.size() || (digits.size() == max.size() && digits <= max);
}

// The digits of an unsigned integer without fraction or exponent, or none.
std::optional<std::string_view> unsigned_digits(Scanner& s) {
  auto digits = s.take_unsigned_digits();
  if (!digits) return std::nullopt;
  return *digits;
}

constexpr std::array<std::string_view, 13> kAuditKeys = {
    "schemaVersion",  "eventType",     "timestampMs", "deviceHash",   "authenticatorHash",
    "activeModelHash", "routeModelHash", "timestampHash", "payloadHash", "previousHash",
    "riskTier",       "approved",      "sealHash"};

int audit_key_index(std::string_view key) {
  for (size_t i = 0; i < kAuditKeys.size(); ++i)
    if (kAuditKeys[i] == key) return static_cast<int>(i);
  return -1;
}

bool read_audit_field(Scanner& s, int index, audit_vault::AuditEntry& e) {
  auto string = [&](std::string& out) { return s.take_string(out).has_value(); };
  switch (index) {
    case 0: {
      auto digits = unsigned_digits(s);
      if (!digits || !at_most(*digits, "255")) return false;
      e.schema_version = static_cast<uint8_t>(std::stoul(std::string(*digits)));
      return true;
    }
    case 1: return string(e.event_type);
    case 2: {
      // The widest time stamp a line may carry is below 2^128.
      auto digits = unsigned_digits(s);
      if (!digits || !at_most(*digits, "340282366920938463463374607431768211455")) return false;
      if (at_most(*digits, "18446744073709551615")) {
        e.timestamp_ms = std::stoull(std::string(*digits));
        e.timestamp_digits.clear();
      } else {
        e.timestamp_ms = UINT64_MAX;
        e.timestamp_digits = std::string(*digits);
      }
      return true;
    }
    case 3: return string(e.device_hash);
    case 4: return string(e.authenticator_hash);
    case 5: return string(e.active_model_hash);
    case 6: return string(e.route_model_hash);
    case 7: return string(e.timestamp_hash);
    case 8: return string(e.payload_hash);
    case 9: return string(e.previous_hash);
    case 10: return string(e.risk_tier);
    case 11: {
      auto b = s.take_bool();
      if (!b) return false;
      e.approved = *b;
      return true;
    }
    case 12: return string(e.seal_hash);
  }
  return false;
}

// The object form: all 13 keys once each, other keys checked and passed over.
bool read_audit_object(Scanner& s, audit_vault::AuditEntry& e) {
  if (!s.begin_object()) return false;
  uint32_t seen = 0;
  std::string key;
  for (;;) {
    auto more = s.next_key(key);
    if (!more) return false;
    if (!*more) break;
    int index = audit_key_index(key);
    if (index < 0) {
      if (!s.skip_value()) return false;
      continue;
    }
    if (seen & (1u << index)) return false;
    seen |= 1u << index;
    if (!read_audit_field(s, index, e)) return false;
  }
  return seen == (1u << kAuditKeys.size()) - 1;
}

// The array form: the 13 values in key order and nothing more.
bool read_audit_array(Scanner& s, audit_vault::AuditEntry& e) {
  if (!s.begin_array()) return false;
  for (int i = 0; i < static_cast<int>(kAuditKeys.size()); ++i) {
    auto more = s.next_element();
    if (!more || !*more || !read_audit_field(s, i, e)) return false;
  }
  return s.finish_array().has_value();
}

}  // namespace

std::optional<audit_vault::AuditEntry> parse_audit_line(std::string_view line) {
  // Lines are written by this program; a skipped number is only checked for
  // its grammar.
  Scanner s(line, jsonscan::SkippedNumbers::Grammar);
  audit_vault::AuditEntry e;
  auto shape = s.peek();
  if (!shape) return std::nullopt;
  bool ok = *shape == Shape::Object ? read_audit_object(s, e) : *shape == Shape::Array && read_audit_array(s, e);
  if (!ok || !s.finish_document()) return std::nullopt;
  return e;
}

namespace {

// The form the writer gives each value of a line, in key order.
enum class Form { Version, Time, Hash, Text, Bool };
constexpr std::array<Form, 13> kWrittenForms = {Form::Version, Form::Text, Form::Time, Form::Hash, Form::Text,
                                                Form::Text,    Form::Text, Form::Hash, Form::Text, Form::Hash,
                                                Form::Text,    Form::Bool, Form::Hash};
// The two hashes whose value a torn line's start is held to.
constexpr size_t kTimestampHashKey = 7, kPreviousHashKey = 9;
static_assert(kAuditKeys[kTimestampHashKey] == "timestampHash" && kAuditKeys[kPreviousHashKey] == "previousHash");

// How far a part of a torn line reached: whole (the bytes go on past it), cut
// inside it (the bytes end there, so all of them were as the writer writes),
// or not as the writer writes it.
enum class Reach { Whole, Cut, Foreign };

// Reads a torn line's bytes part by part, as the writer wrote them.
class SealStart {
 public:
  SealStart(std::string_view bytes, std::string_view previous) : b_(bytes), previous_(previous) {}

  bool is_torn_start() {
    for (size_t k = 0; k < kAuditKeys.size(); ++k) {
      const std::string key = (k == 0 ? "{\"" : ",\"") + std::string(kAuditKeys[k]) + "\":";
      Reach r = literal(key);
      if (r == Reach::Whole) r = value(k);
      if (r != Reach::Whole) return r == Reach::Cut;
    }
    // Every value is there: only the closing brace can follow, and with it
    // the line is whole, no fragment.
    return i_ == b_.size();
  }

 private:
  bool done() const { return i_ == b_.size(); }
  uint8_t at() const { return static_cast<uint8_t>(b_[i_]); }

  Reach literal(std::string_view text) {
    const size_t n = std::min(text.size(), b_.size() - i_);
    if (b_.substr(i_, n) != text.substr(0, n)) return Reach::Foreign;
    i_ += n;
    return n < text.size() ? Reach::Cut : Reach::Whole;
  }

  Reach value(size_t k) {
    if (done()) return Reach::Cut;
    switch (kWrittenForms[k]) {
      case Form::Version: return digits("255", nullptr);
      case Form::Time: return digits("18446744073709551615", &time_);
      case Form::Hash: {
        // The time stamp's hash and the link are known; the others are any hash.
        const std::string_view known = k == kTimestampHashKey ? std::string_view(time_hash()) : previous_;
        return hash(k == kTimestampHashKey || k == kPreviousHashKey ? &known : nullptr);
      }
      case Form::Text: return text();
      case Form::Bool: return literal(at() == 't' ? "true" : "false");
    }
    return Reach::Foreign;
  }

  // An unsigned integer without a leading zero, at most `max`.
  Reach digits(std::string_view max, std::string_view* out) {
    const size_t from = i_;
    while (!done() && at() >= '0' && at() <= '9') ++i_;
    const std::string_view d = b_.substr(from, i_ - from);
    if (d.empty() || (d.size() > 1 && d[0] == '0') || !at_most(d, max)) return Reach::Foreign;
    if (out) *out = d;
    return done() ? Reach::Cut : Reach::Whole;
  }

  // The hash the writer puts beside the time stamp, once the time stamp is whole.
  const std::string& time_hash() {
    if (time_hash_.empty() && !time_.empty()) time_hash_ = audit_vault::hash_text(time_);
    return time_hash_;
  }

  // 64 lowercase hex digits in quotes; those of `known` when it is given.
  Reach hash(const std::string_view* known) {
    if (at() != '"') return Reach::Foreign;
    ++i_;
    for (size_t n = 0; n < 64; ++n, ++i_) {
      if (done()) return Reach::Cut;
      const char c = b_[i_];
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return Reach::Foreign;
      if (known && (known->size() != 64 || (*known)[n] != c)) return Reach::Foreign;
    }
    return literal("\"");
  }

  // A text as the writer escapes it: a quote, a backslash and the controls
  // escaped (\uXXXX in lowercase for the controls without a short escape),
  // every other character as its UTF-8 bytes.
  Reach text() {
    if (at() != '"') return Reach::Foreign;
    for (++i_; !done();) {
      const uint8_t c = at();
      if (c == '"') {
        ++i_;
        return Reach::Whole;
      }
      if (c < 0x20) return Reach::Foreign;
      if (c == '\\') {
        if (Reach r = escape(); r != Reach::Whole) return r;
        continue;
      }
      const int n = utf8::sequence_at(b_, i_);
      if (n > 0) {
        i_ += static_cast<size_t>(n);
        continue;
      }
      // A character cut by the bytes' end is a torn write's, any other
      // ill-formed byte no writer's.
      const bool cut = i_ + static_cast<size_t>(-n) == b_.size() && c >= 0xC2 && c <= 0xF4;
      return cut ? Reach::Cut : Reach::Foreign;
    }
    return Reach::Cut;
  }

  Reach escape() {
    ++i_;
    if (done()) return Reach::Cut;
    const char c = b_[i_++];
    if (std::string_view("\"\\bfnrt").find(c) != std::string_view::npos) return Reach::Whole;
    if (c != 'u') return Reach::Foreign;
    if (Reach r = literal("00"); r != Reach::Whole) return r;
    for (std::string_view allowed : {std::string_view("01"), std::string_view("0123456789abcdef")}) {
      if (done()) return Reach::Cut;
      if (allowed.find(b_[i_++]) == std::string_view::npos) return Reach::Foreign;
    }
    return Reach::Whole;
  }

  std::string_view b_;
  std::string_view previous_;
  size_t i_ = 0;
  std::string_view time_;
  std::string time_hash_;
};

}  // namespace

bool torn_seal_start(std::string_view bytes, std::string_view previous) {
  return !bytes.empty() && SealStart(bytes, previous).is_torn_start();
}

std::optional<audit_vault::AuditEntry> parse_chain_line(std::string_view line) {
  const bool text = utf8::is_valid(line);
  if (text) {
    if (auto e = parse_audit_line(line)) return e;
  }
  // Every line the vault writes opens with these bytes (its keys in their
  // order); a string value cannot hold them, as its quotes are escaped, so
  // the last of them opens the seal after a fragment.
  constexpr std::string_view kOpening = "{\"schemaVersion\":";
  const size_t at = line.rfind(kOpening);
  if (at == std::string_view::npos || at == 0) return std::nullopt;
  const std::string_view seal = line.substr(at);
  if (!text && !utf8::is_valid(seal)) return std::nullopt;
  auto e = parse_audit_line(seal);
  // The fragment was begun after the seal the glued one links to, by the
  // same writer: it names that seal too.
  if (!e || !torn_seal_start(line.substr(0, at), e->previous_hash)) return std::nullopt;
  return e;
}

std::optional<std::vector<Json>> read_fields(std::string_view text, std::initializer_list<std::string_view> names) {
  if (nested_too_deep(text)) return std::nullopt;
  auto read = read_json(text, {.noted = true, .stop = true, .outermost_only = true});
  if (read.repeated || read.value.is_discarded()) return std::nullopt;
  const Json& j = read.value;
  auto fields = strict::Fields::open(j, "record", names, strict::ArrayForm::All);
  if (!fields) return std::nullopt;
  std::vector<Json> out;
  for (auto name : names) {
    const Json* v = fields->find(name);
    if (!v) return std::nullopt;
    out.push_back(*v);
  }
  return out;
}

}  // namespace zv::state::vault_records
