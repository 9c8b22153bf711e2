#include "state/vault_records.h"

#include <array>
#include <string>

#include "base/json_members.h"
#include "base/json_scanner.h"
#include "base/strict_reader.h"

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

std::optional<audit_vault::AuditEntry> parse_chain_line(std::string_view line) {
  if (auto e = parse_audit_line(line)) return e;
  // Every line the vault writes opens with these bytes (its keys in their
  // order); a string value cannot hold them, as its quotes are escaped.
  constexpr std::string_view kOpening = "{\"schemaVersion\":";
  const size_t at = line.rfind(kOpening);
  if (at == std::string_view::npos || at == 0) return std::nullopt;
  const std::string_view fragment = line.substr(0, at);
  const bool torn_start = fragment.size() < kOpening.size()
                              ? kOpening.starts_with(fragment)
                              : fragment.starts_with(kOpening) && fragment.find(kOpening, 1) == std::string_view::npos;
  // Two whole lines joined are not a torn one: the first would go unread.
  if (!torn_start || parse_audit_line(fragment)) return std::nullopt;
  return parse_audit_line(line.substr(at));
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
