/*
 * Decides whether a caller's id, tag or name is acceptable, returning a default Status when it is
 * and a failure text when it isn't. Length is tested before contents, so an oversized value is
 * refused without being scanned. Session and persona ids share one routine, turn and request ids
 * another, and the latter builds on the same bounded text check as profile ids. The functions keep
 * no state and can be called in any order.
 */
#include "base/ids.h"

#include <string>

namespace zv::ids {

namespace {

bool lower_digit_underscore(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

// Any byte of a multi-byte character is >= 0x80 and fails these sets, so a
// byte-wise test rejects every non-ASCII character as the rules require.
template <class Allowed>
bool all_of(std::string_view s, Allowed allowed) {
  // An empty string passes, since no byte fails; callers rule out empty input by a length test
  // first.
  for (char c : s) {
    if (!allowed(c)) return false;
  }
  return true;
}

// Registry tags pass false for colon_too because ':' is in their own character set.
bool has_path_runes(std::string_view s, bool colon_too) {
  if (s.find('/') != std::string_view::npos || s.find('\\') != std::string_view::npos) return true;
  // A single dot is let through here, so the tag "a.b" is accepted while "a..b" is refused.
  if (s.find("..") != std::string_view::npos) return true;
  return colon_too && s.find(':') != std::string_view::npos;
}

Status file_stem_id(std::string_view id, size_t min, size_t max, bool allow_hyphen) {
  if (id.size() < min || id.size() > max) return fail("invalid_id_length");
  // The character set below would refuse these too; testing them first only selects the error.
  // "abc/defghijk" gives invalid_id_chars, "Abcdefghijkl" gives invalid_id_format.
  if (has_path_runes(id, true)) return fail("invalid_id_chars");
  if (!all_of(id, [&](char c) { return lower_digit_underscore(c) || (allow_hyphen && c == '-'); }))
    return fail("invalid_id_format");
  return {};
}

}  // namespace

Status session_id(std::string_view id) { return file_stem_id(id, 12, 48, false); }

Status persona_id(std::string_view id) { return file_stem_id(id, 1, 32, true); }

Status corpus_id(std::string_view id) {
  if (id.size() < 12 || id.size() > 48)
    return fail("invalid_corpus_id: length " + std::to_string(id.size()) + " out of range");
  if (!all_of(id, lower_digit_underscore)) return fail("invalid_corpus_id: invalid characters");
  return {};
}

Status model_id(std::string_view id) {
  if (id.size() < 2 || id.size() > 48) return fail("model_id length out of range (2..=48)");
  if (!all_of(id, lower_digit_underscore)) return fail("model_id must match [a-z0-9_]+");
  return {};
}

Status registry_tag(std::string_view tag) {
  if (tag.size() < 2 || tag.size() > 96) return fail("registry_tag length out of range (2..=96)");
  if (has_path_runes(tag, false)) return fail("registry_tag contains forbidden path runes");
  if (!all_of(tag, [](char c) { return lower_digit_underscore(c) || c == '.' || c == '-' || c == ':'; }))
    return fail("registry_tag must match [a-z0-9._\\-:]+");
  return {};
}

Status bounded_text(std::string_view what, std::string_view text, std::size_t max_bytes) {
  if (text.empty()) return fail(std::string(what) + " is empty");
  if (text.size() > max_bytes) {
    return fail(std::string(what) + " of " + std::to_string(text.size()) + " bytes, longer than " +
                std::to_string(max_bytes));
  }
  for (char c : text) {
    // Where char is signed, a UTF-8 byte such as 0xC3 is -61 and would count as below 0x20; the
    // cast keeps non-ASCII text acceptable.
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return fail(std::string(what) + " holds a control character");
  }
  return {};
}

Status profile_id(std::string_view id) {
  ZV_TRY(bounded_text("profile id", id, kMaxProfileIdBytes));
  if (id.find(':') != std::string_view::npos) return fail("profile id holds ':'");
  return {};
}

namespace {
Status token_id(std::string_view what, std::string_view id) {
  // Must precede the set test, which an empty id would pass.
  ZV_TRY(bounded_text(what, id, kMaxTurnIdBytes));
  auto allowed = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.' || c == ':';
  };
  if (!all_of(id, allowed)) return fail(std::string(what) + " must match [A-Za-z0-9_.:-]+");
  return {};
}
}  // namespace

Status turn_id(std::string_view id) { return token_id("turn id", id); }
Status request_id(std::string_view id) { return token_id("request id", id); }

// Contents are not scanned, so control characters pass here, unlike in bounded_text.
Status event_type(std::string_view type) {
  if (type.empty()) return fail("event type is empty");
  if (type.size() > kMaxEventTypeBytes) {
    return fail("event type of " + std::to_string(type.size()) + " bytes, longer than " +
                std::to_string(kMaxEventTypeBytes));
  }
  return {};
}

Status model_name(std::string_view name) {
  if (name.size() <= kMaxModelNameBytes) return {};
  return fail("model of " + std::to_string(name.size()) + " bytes, longer than " + std::to_string(kMaxModelNameBytes));
}

}  // namespace zv::ids
