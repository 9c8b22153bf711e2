/*
 * Builds placeholders such as [LABEL_01], takes them apart again, and merges maps from placeholder
 * to original value. merge_maps() relies on split_key() to read a key's label and number and on
 * make_placeholder() to write a new key when two maps disagree. map_json() gives the map one text
 * form, which finish_hashes() digests.
 */
#include "services/privacy_filter/placeholder_map.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "base/crypto.h"
#include "services/privacy_filter/scrub.h"

namespace zv::services::privacy_filter::scrub {

namespace {

void append_json_string(std::string& out, std::string_view s) {
  static const char* hex = "0123456789abcdef";
  out.push_back('"');
  for (char ch : s) {
    // Unsigned, so that bytes from 0x80 up do not compare below 0x20 as negative chars; they are
    // copied as they are.
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 15]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

}  // namespace

namespace detail {

KeyParts split_key(std::string_view key) {
  KeyParts parts;
  if (key.size() < 2 || key.front() != '[' || key.back() != ']') return parts;
  std::string_view inner = key.substr(1, key.size() - 2);
  // The last underscore splits, so a label may hold underscores itself: [A_B_07] gives label A_B
  // and counter 7.
  size_t us = inner.rfind('_');
  if (us == std::string_view::npos) return parts;
  parts.bracketed = true;
  parts.label = std::string(inner.substr(0, us));
  std::string_view num = inner.substr(us + 1);
  // from_chars takes no leading plus sign.
  if (!num.empty() && num.front() == '+') num.remove_prefix(1);
  uint32_t value = 0;
  auto [p, ec] = std::from_chars(num.data(), num.data() + num.size(), value);
  // Trailing characters or a number beyond 32 bits leave the counter unset, while the label stays.
  if (!num.empty() && ec == std::errc() && p == num.data() + num.size()) parts.counter = value;
  return parts;
}

// Call once the map and clean text are final; later changes leave the hashes stale.
void finish_hashes(ScrubResult& r) {
  r.roundtrip_map_hash = crypto::sha256_hex(map_json(r.roundtrip_map));
  r.clean_query_hash = crypto::sha256_hex(r.clean_text);
}

}  // namespace detail

using detail::KeyParts;
using detail::split_key;

std::string make_placeholder(std::string_view label, uint32_t counter) {
  char digits[16];
  // Two digits at least, not at most: 7 gives 07, 123 gives 123.
  int n = std::snprintf(digits, sizeof digits, "%02u", counter);
  std::string out;
  out.reserve(label.size() + static_cast<size_t>(n) + 3);
  out.push_back('[');
  out += label;
  out.push_back('_');
  out.append(digits, static_cast<size_t>(n));
  out.push_back(']');
  return out;
}

std::string map_json(const RoundtripMap& map) {
  std::string out = "{";
  bool first = true;
  for (const auto& [k, v] : map) {
    if (!first) out.push_back(',');
    first = false;
    append_json_string(out, k);
    out.push_back(':');
    append_json_string(out, v);
  }
  out.push_back('}');
  return out;
}

void merge_maps(RoundtripMap& into, const RoundtripMap& from) {
  for (const auto& [key, value] : from) {
    auto [at, added] = into.try_emplace(key, value);
    // On a clash the entry in `into` keeps its key, and the incoming value needs another.
    if (added || at->second == value) continue;
    KeyParts parts = split_key(key);
    uint32_t top = 0;
    for (const auto& [k, v] : into) {
      if (v == value && split_key(k).label == parts.label) {
        // Drops any maximum gathered so far, so the check below skips the value.
        top = 0;
        break;
      }
      KeyParts other = split_key(k);
      if (other.bracketed && other.label == parts.label && other.counter) top = std::max(top, *other.counter);
    }
    if (top == 0) continue;  // the value is there already, or the key has no label to number from
    into.emplace(make_placeholder(parts.label, top + 1), value);
  }
}

}  // namespace zv::services::privacy_filter::scrub
