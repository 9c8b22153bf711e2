#include "services/privacy_filter/carried.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <unordered_map>

#include "services/privacy_filter/addresses.h"
#include "services/privacy_filter/literals.h"
#include "services/privacy_filter/patterns.h"
#include "services/privacy_filter/placeholder_map.h"
#include "services/privacy_filter/value_labels.h"

namespace zv::services::privacy_filter::scrub::detail {

using placeholder_text::overlaps_any;
using placeholder_text::placeholder_regex;

bool identifies_alone(std::string_view value) {
  value = carried_form(value);
  TextShape shape = shape_of(value);
  if (shape.chars < (shape.unspaced || shape.syllabic ? 2u : 4u)) return false;
  if (!shape.letter_or_digit || (shape.number && shape.digits < 5)) return false;
  // Settings' usual values: switches, empties, levels, places.
  static constexpr std::string_view kCommon[] = {
      "true",  "false",   "yes",      "no",   "on",      "off",   "null", "none", "nil",
      "undefined", "enabled", "disabled", "auto", "default", "debug", "info", "warn", "warning",
      "error", "trace", "test", "localhost", "production", "development", "staging"};
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::string_view common : kCommon)
    if (std::ranges::equal(value, common, [&](char a, char b) { return lower(a) == b; })) return false;
  return true;
}

namespace {

// The env row: what env readers take from its values is carried beside them
// (patterns::env_value_readings).
constexpr std::string_view kEnvRow = "ENV_VAR_VALUE";

// The values a scrub carries, each once. One source per label of the
// values; a value under several placeholders is found as the first's: the
// chat's before the request's, the request's leftmost first. How a value's
// labels read it decides where it stands (value_labels.h): the chat's map
// keeps no env key (kUnread); a value is a setting, found only where it
// stands whole, when every label the request gives it is an env key that
// names nothing.
class CarriedValues {
 public:
  enum Reading : uint8_t { kUnread, kSetting, kNaming };

  CarriedValues(std::vector<MatchSource>& sources, std::deque<std::string>& labels)
      : sources_(sources), labels_(labels) {}

  // How a pattern's match that begins at `start` of `text` reads its value:
  // by its env key when it is the env row's.
  static Reading reading_of(std::string_view text, size_t start, bool env) {
    return !env || key_names_someone_or_a_secret(env_key_at(text, start)) ? kNaming : kSetting;
  }

  // Whether `value` (read as it is carried) is new and carried.
  bool add(std::string_view label, std::string_view value, bool own_label, Reading read) {
    value = carried_form(value);
    auto [it, fresh] = tried_.try_emplace(value, SIZE_MAX);
    if (!fresh) {
      if (it->second != SIZE_MAX) reading_[it->second] = std::max(reading_[it->second], read);
      return false;
    }
    if (value.find('\0') != std::string_view::npos || !identifies_alone(value)) return false;
    auto at = source_of_label_.find(label);
    if (at == source_of_label_.end()) {
      at = source_of_label_.emplace(std::string(label), static_cast<uint32_t>(sources_.size())).first;
      sources_.push_back(
          {own_label ? std::string_view(labels_.emplace_back(label)) : label, "carried", "carried", "chat"});
    }
    it->second = values_.size();
    values_.push_back(value);
    value_source_.push_back(at->second);
    reading_.push_back(read);
    return true;
  }

  LiteralSet matcher(const LiteralSet::Stop& stop) const {
    std::vector<bool> whole(reading_.size());
    for (size_t i = 0; i < reading_.size(); ++i) whole[i] = reading_[i] == kSetting;
    return LiteralSet(values_, stop, whole);
  }

  uint32_t source(uint32_t value) const { return value_source_[value]; }

 private:
  std::vector<MatchSource>& sources_;
  std::deque<std::string>& labels_;
  std::vector<std::string_view> values_;
  std::vector<uint32_t> value_source_;
  std::vector<Reading> reading_;
  std::map<std::string, uint32_t, std::less<>> source_of_label_;
  // Each value tried: its index in `values_`, none when it is not carried.
  std::unordered_map<std::string_view, size_t> tried_;
};

// The placeholder-shaped text in the messages: the chat's placeholders in
// a text a model wrote from them stand, any other is quoted under a source
// added to `sources`.
Status placeholder_places(std::string_view text, const std::vector<std::pair<size_t, size_t>>& messages,
                          const RoundtripMap* base, const std::vector<bool>& model_written,
                          std::vector<MatchSource>& sources, Carried& c) {
  auto quoted_source = static_cast<uint32_t>(sources.size());
  sources.push_back({kQuotedPlaceholderLabel, "placeholder_text", "placeholder_text", "filter"});
  for (size_t i = 0; i < messages.size(); ++i) {
    auto [start, end] = messages[i];
    std::string_view message = text.substr(start, end - start);
    bool written = i < model_written.size() && model_written[i];
    auto scanned = placeholder_regex().for_each_match(message, [&](const RegexMatch& m) {
      std::string_view token = message.substr(m.start, m.end - m.start);
      if (written && base != nullptr && base->contains(std::string(token))) {
        c.standing.emplace_back(start + m.start, start + m.end);
        return;
      }
      c.quoted.push_back({start + m.start, static_cast<uint32_t>(m.end - m.start), quoted_source});
    });
    if (!scanned) return fail("scrub_failed: " + std::string(kQuotedPlaceholderLabel) + ": " + scanned.error());
  }
  return {};
}

// Each of `values` cut around the placeholder-shaped text it holds.
std::vector<std::string_view> cut_values(std::vector<std::string_view> values) {
  std::vector<std::string_view> out;
  out.reserve(values.size());
  for (std::string_view v : values) placeholder_text::pieces_of(v, out);
  return out;
}

}  // namespace

Result<Carried> carried_matches(std::string_view text, const RoundtripMap* base, const std::vector<bool>& model_written,
                                const std::vector<CollectedMatch>& found, std::vector<MatchSource>& sources,
                                std::deque<std::string>& labels, scan::CustomDeadline& deadline) {
  Carried c;
  auto messages = message_ranges(text);
  ZV_TRY(placeholder_places(text, messages, base, model_written, sources, c));
  std::vector<Range> fixed = c.standing;
  for (const auto& q : c.quoted) fixed.emplace_back(q.start, q.end());
  std::sort(fixed.begin(), fixed.end());

  CarriedValues values(sources, labels);
  if (base != nullptr) {
    for (const auto& [key, value] : *base) {
      KeyParts parts = split_key(key);
      if (parts.bracketed) values.add(parts.label, value, true, CarriedValues::kUnread);
    }
  }
  std::vector<std::string_view> within;
  // A text holds the same few values again and again: one seen a moment ago
  // is passed over before it is hashed.
  std::array<std::pair<std::string_view, CarriedValues::Reading>, 64> seen_lately{};
  std::vector<Range> pieces;
  for (const auto& m : found) {
    if (deadline.passed()) return c;
    std::string_view label = sources[m.source].name;
    std::string_view value = text.substr(m.start, m.length);
    if (value.empty()) continue;
    bool env = m.source < patterns::kPatternCount && label == kEnvRow;
    auto read = CarriedValues::reading_of(text, m.start, env);
    auto& lately = seen_lately[(value.size() * 31 + static_cast<unsigned char>(value.back())) & 63];
    if (lately == std::pair{value, read}) continue;
    lately = {value, read};
    // A value that holds placeholder-shaped text is replaced, and carried,
    // by its pieces around it; what its readers take from it too.
    bool cut = overlaps_any(fixed, m.start, m.end());
    pieces.clear();
    if (cut) placeholder_text::cut_around(text, m.start, m.end(), fixed, pieces);
    else pieces.emplace_back(m.start, m.end());
    for (auto [s, e] : pieces) values.add(label, text.substr(s, e - s), false, read);
    within.clear();
    addresses::secrets_in(value, c.owned, within);
    if (env) patterns::env_value_readings(text, m.start, m.end(), c.owned, within);
    if (cut) within = cut_values(std::move(within));
    for (std::string_view v : within)
      if (values.add(label, v, false, read)) c.inner.emplace_back(label, carried_form(v));
  }

  LiteralSet::Stop stop;
  if (deadline.started()) stop = [&deadline] { return deadline.passed_now(); };
  LiteralSet known = values.matcher(stop);
  if (known.empty()) return c;
  c.known.reserve(found.size());
  for (auto [start, end] : messages) {
    if (deadline.passed()) return c;
    for (const auto& f : known.find(text.substr(start, end - start), LiteralSet::Search::kAuto, stop))
      c.known.push_back({start + f.start, static_cast<uint32_t>(f.length), values.source(f.text)});
  }
  return c;
}

void add_inner_values(ScrubResult& r, const std::vector<std::pair<std::string_view, std::string_view>>& inner) {
  if (inner.empty()) return;
  std::map<std::string, uint32_t, std::less<>> top;
  std::set<std::pair<std::string, std::string>, std::less<>> held;
  for (const auto& [key, value] : r.roundtrip_map) {
    KeyParts parts = split_key(key);
    if (!parts.bracketed) continue;
    if (parts.counter) top[parts.label] = std::max(top[parts.label], *parts.counter);
    held.emplace(std::move(parts.label), value);
  }
  for (const auto& [label, value] : inner) {
    if (!held.emplace(std::string(label), std::string(value)).second) continue;
    auto at = top.try_emplace(std::string(label), 0).first;
    r.roundtrip_map.emplace(make_placeholder(label, ++at->second), value);
  }
}

}  // namespace zv::services::privacy_filter::scrub::detail
