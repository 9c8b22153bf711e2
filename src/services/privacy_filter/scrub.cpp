#include "services/privacy_filter/scrub.h"

#include <algorithm>
#include <deque>
#include <map>
#include <optional>
#include <unordered_map>

#include "services/privacy_filter/carried.h"
#include "services/privacy_filter/clean_text.h"
#include "services/privacy_filter/patterns.h"
#include "services/privacy_filter/placeholder_map.h"
#include "services/privacy_filter/scan.h"
#include "services/privacy_filter/settle.h"

namespace zv::services::privacy_filter {

void append_for_joint(std::string& joined, std::string_view content) {
  for (size_t at; (at = content.find('\0')) != std::string_view::npos; content.remove_prefix(at + 1)) {
    joined += content.substr(0, at);
    joined += kJointNulReplacement;
  }
  joined += content;
}

}  // namespace zv::services::privacy_filter

namespace zv::services::privacy_filter::scrub {

using detail::add_inner_values;
using detail::Carried;
using detail::carried_matches;
using detail::clean_text_of;
using detail::CollectedMatch;
using detail::hash_texts;
using detail::keep_first_of_overlapping;
using detail::KeyParts;
using detail::MatchSource;
using detail::same_clean_before;
using detail::settle;
using detail::split_key;

std::vector<std::pair<size_t, size_t>> message_ranges(std::string_view text) {
  std::vector<std::pair<size_t, size_t>> ranges;
  size_t pos = 0;
  for (size_t at; (at = text.find(kScrubDelimiter, pos)) != std::string_view::npos; pos = at + kScrubDelimiter.size())
    ranges.emplace_back(pos, at);
  ranges.emplace_back(pos, text.size());
  return ranges;
}

namespace {

// The description of every possible source, indexed like CollectedMatch::source.
std::vector<MatchSource> match_sources(std::span<const patterns::BuiltinPattern> table,
                                       std::span<const CustomPattern> custom_patterns) {
  std::vector<MatchSource> sources;
  sources.reserve(table.size() + custom_patterns.size());
  for (const auto& row : table) sources.push_back({row.name, row.entity_type, row.category, row.layer});
  for (const auto& custom : custom_patterns) sources.push_back({custom.label, "custom", "custom", "user-custom"});
  return sources;
}

// The placeholders of one label: its counter, how many values it replaced,
// and the placeholder (by index) made for each distinct value.
struct LabelPlaceholders {
  uint32_t counter = 0;
  uint32_t replaced = 0;
  std::unordered_map<std::string_view, uint32_t> made;
};

// A map the placeholders go on from: by label, the placeholder each value
// already has and the highest counter given.
struct GivenPlaceholders {
  std::map<std::string, uint32_t, std::less<>> counters;
  std::map<std::pair<std::string, std::string>, std::string, std::less<>> of_value;
};

GivenPlaceholders given_placeholders(const RoundtripMap* base) {
  GivenPlaceholders given;
  if (base == nullptr) return given;
  for (const auto& [key, value] : *base) {
    KeyParts parts = split_key(key);
    if (!parts.bracketed) continue;
    if (parts.counter) {
      uint32_t& c = given.counters[parts.label];
      c = std::max(c, *parts.counter);
    }
    given.of_value.emplace(std::pair{parts.label, value}, key);
  }
  return given;
}

// Numbers the placeholders from the end of the text towards its start and
// logs every replacement in that order. With a base map, a value it holds
// under the same label keeps its placeholder and a new one gets the next
// counter after the base's; the result's map is the base grown by the new.
void log_replacements(std::string_view text, const std::vector<CollectedMatch>& kept,
                      const std::vector<MatchSource>& sources, ScrubResult& r, const RoundtripMap* base,
                      scan::CustomDeadline& deadline) {
  GivenPlaceholders given = given_placeholders(base);
  std::unordered_map<std::string_view, LabelPlaceholders> labels;
  std::vector<int64_t> result_source(sources.size(), -1);
  r.redaction_log.reserve(kept.size());
  for (size_t i = kept.size(); i-- > 0;) {
    if (deadline.passed()) return;
    const CollectedMatch& m = kept[i];
    const MatchSource& src = sources[m.source];
    if (result_source[m.source] < 0)
      result_source[m.source] = r.source_index({std::string(src.name), std::string(src.entity_type),
                                                std::string(src.category), std::string(src.layer)});
    std::string_view value = text.substr(m.start, m.length);
    auto [at, first_of_label] = labels.try_emplace(src.name);
    LabelPlaceholders& label = at->second;
    if (first_of_label) {
      auto c = given.counters.find(src.name);
      if (c != given.counters.end()) label.counter = c->second;
    }
    ++label.replaced;
    auto [it, made] = label.made.try_emplace(value, static_cast<uint32_t>(r.placeholders.size()));
    if (made) {
      auto old = given.of_value.find(std::pair{std::string(src.name), std::string(value)});
      r.placeholders.push_back(old != given.of_value.end() ? old->second : make_placeholder(src.name, ++label.counter));
      r.roundtrip_map.emplace(r.placeholders.back(), value);
    }
    r.redaction_log.push_back({static_cast<uint32_t>(result_source[m.source]), it->second, m.start});
  }
  for (const auto& [name, label] : labels) r.category_counts[std::string(name)] = label.replaced;
  if (base != nullptr) r.roundtrip_map.insert(base->begin(), base->end());
}

// The custom pattern a scrub names when its time ran out after the scans:
// the one that found the most, whose matches the work was mostly about.
std::string_view busiest_pattern(const std::vector<CollectedMatch>& found, size_t rows,
                                 std::span<const CustomPattern> custom_patterns) {
  std::vector<size_t> counts(custom_patterns.size(), 0);
  for (const auto& m : found)
    if (m.source >= rows && m.source - rows < counts.size()) ++counts[m.source - rows];
  return custom_patterns[static_cast<size_t>(std::max_element(counts.begin(), counts.end()) - counts.begin())].name;
}

}  // namespace

Result<ScrubResult> scrub_with_layers(std::string_view text, std::span<const std::string> active_layers,
                                      std::span<const CustomPattern> custom_patterns, ScanMemos memos,
                                      const RoundtripMap* base_map, const std::vector<bool>& model_written,
                                      std::optional<std::chrono::steady_clock::time_point> custom_deadline) {
  auto layers = patterns::normalized_active_layers(active_layers);
  auto table = patterns::patterns();

  scan::CustomDeadline deadline(custom_deadline);
  ZV_TRY(collected, scan::collect_candidates(text, layers, table, custom_patterns, memos, deadline));
  std::string_view busiest = custom_patterns.empty() ? "" : busiest_pattern(collected, table.size(), custom_patterns);
  auto out_of_time = [&]() -> Result<ScrubResult> {
    return fail(std::string(kCustomPatternFailed) + std::string(busiest) + ": " + std::string(kScanTimeExceeded));
  };
  keep_first_of_overlapping(collected);
  if (deadline.passed_now()) return out_of_time();
  auto sources = match_sources(table, custom_patterns);
  std::deque<std::string> labels;
  ZV_TRY(carried, carried_matches(text, base_map, model_written, collected, sources, labels, deadline));
  if (deadline.expired()) return out_of_time();
  auto inner = std::move(carried.inner);
  std::deque<std::string> owned = std::move(carried.owned);
  std::vector<CollectedMatch> kept = settle(text, std::move(collected), std::move(carried), sources, deadline);
  if (deadline.expired()) return out_of_time();

  ScrubResult r;
  r.active_layer_manifest = ActiveLayerManifest{layers, {}, {}, patterns::layer_hash(layers)};
  r.pii_count = static_cast<uint32_t>(kept.size());
  log_replacements(text, kept, sources, r, base_map, deadline);
  if (deadline.expired()) return out_of_time();
  add_inner_values(r, inner);
  bool clean_same = same_clean_before(kept, r, text, memos.reuse);
  r.clean_text = clean_text_of(text, kept, r, memos, clean_same, deadline);
  // The replacements are done: a scrub that got here late fails all the same.
  if (deadline.passed_now()) return out_of_time();
  hash_texts(text, kept, r, memos, clean_same);
  return r;
}

}  // namespace zv::services::privacy_filter::scrub
