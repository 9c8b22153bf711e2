#include "services/privacy_filter/scrub.h"

#include <algorithm>
#include <array>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "base/crypto.h"
#include "base/utf8.h"
#include "services/privacy_filter/carried.h"
#include "services/privacy_filter/clean_text.h"
#include "services/privacy_filter/literals.h"
#include "services/privacy_filter/patterns.h"
#include "services/privacy_filter/placeholder_map.h"
#include "services/privacy_filter/placeholder_text.h"
#include "services/privacy_filter/request_wide.h"
#include "services/privacy_filter/scan.h"
#include "services/privacy_filter/settle.h"
#include "services/privacy_filter/value_labels.h"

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
using detail::finish_hashes;
using detail::hash_texts;
using detail::identifies_alone;
using detail::keep_first_of_overlapping;
using detail::MatchSource;
using detail::Placing;
using detail::Range;
using detail::Redaction;
using detail::request_wide;
using detail::same_clean_before;
using detail::settle;
using detail::KeyParts;
using detail::split_key;
using detail::Widened;
using placeholder_text::overlaps_any;

namespace {

bool overlaps(size_t a_start, size_t a_end, size_t b_start, size_t b_end) {
  return !(a_end <= b_start || b_end <= a_start);
}

}  // namespace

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

}  // namespace

namespace {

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

namespace {

// Spans that overlap one another would make a later replacement land on
// text an earlier one already changed, possibly inside a character: the
// first span by position wins. `spans` come sorted by start.
std::vector<SpanRecord> first_of_overlapping(std::vector<SpanRecord> spans) {
  std::vector<SpanRecord> kept;
  size_t furthest_end = 0;
  for (auto& s : spans) {
    if (!kept.empty() && s.start < furthest_end) continue;
    furthest_end = std::max(furthest_end, s.end);
    kept.push_back(std::move(s));
  }
  return kept;
}

// `spans` with each one that holds quoted placeholder-shaped text, or
// reaches into it, cut around it as the scrub cuts a match: nothing of
// the value the sidecar named leaves beside the user's bracketed text.
std::vector<SpanRecord> cut_around_quoted(std::string_view input, std::vector<SpanRecord> spans,
                                          const std::vector<Redaction>& redactions) {
  std::vector<Range> quoted;
  for (const auto& r : redactions)
    if (r.fixed) quoted.emplace_back(r.start, r.end);
  if (quoted.empty()) return spans;
  std::sort(quoted.begin(), quoted.end());
  std::vector<SpanRecord> out;
  out.reserve(spans.size());
  std::vector<Range> pieces;
  for (auto& s : spans) {
    if (!overlaps_any(quoted, s.start, s.end)) {
      out.push_back(std::move(s));
      continue;
    }
    pieces.clear();
    placeholder_text::cut_around(input, s.start, s.end, quoted, pieces);
    for (auto [start, end] : pieces) out.push_back({s.category, start, end, std::string(input.substr(start, end - start))});
  }
  return out;
}

// `result` without the entries `logs` names of its regex log, each no
// longer counted.
void drop_logs(ScrubResult& result, const std::vector<size_t>& logs) {
  std::vector<bool> dropped(result.redaction_log.size(), false);
  for (size_t i : logs) {
    dropped[i] = true;
    auto count = result.category_counts.find(result.source_of(result.redaction_log[i]).name);
    if (count != result.category_counts.end() && --count->second == 0) result.category_counts.erase(count);
  }
  size_t n = 0;
  for (size_t i = 0; i < result.redaction_log.size(); ++i)
    if (!dropped[i]) result.redaction_log[n++] = result.redaction_log[i];
  result.redaction_log.resize(n);
}

struct MovedSpan {
  Placing placing;
  size_t start, end;
};

// The spans' places in the clean text, where each placeholder before them
// changed the length by its delta; last place first.
std::vector<MovedSpan> moved_into_clean_text(std::vector<Placing> spans,
                                             const std::vector<std::pair<size_t, long long>>& deltas) {
  auto move_pos = [&](size_t p) -> size_t {
    long long shifted = static_cast<long long>(p);
    for (const auto& [start, delta] : deltas) {
      if (start >= p) break;
      shifted += delta;
    }
    return shifted < 0 ? 0 : static_cast<size_t>(shifted);
  };
  std::vector<MovedSpan> moved;
  moved.reserve(spans.size());
  for (auto& s : spans) {
    size_t ms = move_pos(s.span.start), me = move_pos(s.span.end);
    moved.push_back({std::move(s), ms, me});
  }
  std::stable_sort(moved.begin(), moved.end(),
                   [](const MovedSpan& a, const MovedSpan& b) { return a.start > b.start; });
  return moved;
}

}  // namespace

ScrubResult merge_sidecar_spans(std::string_view input, ScrubResult result, std::vector<SpanRecord> spans) {
  if (spans.empty()) return result;
  auto& map = result.roundtrip_map;

  std::vector<Range> regex_ranges;
  std::vector<Redaction> redactions;
  std::vector<std::pair<size_t, long long>> deltas;
  for (size_t i = 0; i < result.redaction_log.size(); ++i) {
    const RedactionLogEntry& e = result.redaction_log[i];
    const std::string& placeholder = result.placeholder_of(e);
    auto it = map.find(placeholder);
    if (it == map.end()) continue;
    regex_ranges.push_back({e.start, e.start + it->second.size()});
    bool quoted = result.source_of(e).name == kQuotedPlaceholderLabel;
    redactions.push_back({e.start, e.start + it->second.size(), i, quoted});
    deltas.emplace_back(e.start, static_cast<long long>(placeholder.size()) -
                                     static_cast<long long>(it->second.size()));
  }
  // The joints between messages count as taken: a span never carries one
  // away, as no pattern match does. Nor does its placeholder bring one in:
  // a category holding a NUL would put one into the clean text.
  auto messages = message_ranges(input);
  for (size_t i = 0; i + 1 < messages.size(); ++i) regex_ranges.emplace_back(messages[i].second, messages[i + 1].first);
  spans = cut_around_quoted(input, std::move(spans), redactions);
  std::erase_if(spans, [&](const SpanRecord& s) {
    if (s.category.find('\0') != std::string::npos) return true;
    for (const auto& [start, end] : regex_ranges)
      if (overlaps(s.start, s.end, start, end)) return true;
    return false;
  });
  if (spans.empty()) return result;
  std::stable_sort(deltas.begin(), deltas.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  std::map<std::string, uint32_t> counters;
  std::map<std::pair<std::string, std::string>, std::string> reuse;
  for (const auto& [key, value] : map) {
    KeyParts parts = split_key(key);
    if (parts.counter) {
      auto& c = counters[parts.label];
      c = std::max(c, *parts.counter);
    }
    reuse[{parts.bracketed ? parts.label : std::string(), value}] = key;
  }

  std::stable_sort(spans.begin(), spans.end(), [](const SpanRecord& a, const SpanRecord& b) { return a.start < b.start; });
  spans = first_of_overlapping(std::move(spans));
  std::sort(redactions.begin(), redactions.end(),
            [](const Redaction& a, const Redaction& b) { return a.start < b.start; });
  Widened wide = request_wide(input, spans, redactions, result);
  // What the values' places took over is replaced by them: a redaction's
  // placeholder in the clean text lies within theirs. Its value stays in
  // the map, and so in the chat's values.
  drop_logs(result, wide.dropped_logs);
  std::vector<bool> dropped(spans.size(), false);
  for (size_t i : wide.dropped_spans) dropped[i] = true;
  std::vector<Placing> placing;
  placing.reserve(spans.size() + wide.more.size());
  for (size_t i = 0; i < spans.size(); ++i)
    if (!dropped[i]) placing.push_back({std::move(spans[i]), std::nullopt});
  if (!wide.more.empty()) {
    placing.insert(placing.end(), std::make_move_iterator(wide.more.begin()), std::make_move_iterator(wide.more.end()));
    std::stable_sort(placing.begin(), placing.end(),
                     [](const Placing& a, const Placing& b) { return a.span.start < b.span.start; });
  }
  auto moved = moved_into_clean_text(std::move(placing), deltas);

  std::string& clean = result.clean_text;
  for (auto& m : moved) {
    size_t start = std::min(m.start, clean.size());
    size_t end = std::clamp(m.end, start, clean.size());
    const SpanRecord& span = m.placing.span;
    auto key = std::make_pair(span.category, span.text);
    auto it = reuse.find(key);
    std::string placeholder;
    if (it != reuse.end()) {
      placeholder = it->second;
    } else {
      uint32_t& c = counters[span.category];
      ++c;
      placeholder = make_placeholder(span.category, c);
      reuse.emplace(key, placeholder);
    }
    clean.replace(start, end - start, placeholder);
    map[placeholder] = span.text;
    ++result.category_counts[span.category];
    uint32_t source = result.source_index(
        m.placing.source.value_or(RedactionSource{span.category, "ner", "entity", "parser-overlay:ner"}));
    result.placeholders.push_back(placeholder);
    result.redaction_log.push_back({source, static_cast<uint32_t>(result.placeholders.size() - 1), m.start});
  }
  finish_hashes(result);
  result.pii_count = static_cast<uint32_t>(map.size());
  return result;
}

}  // namespace zv::services::privacy_filter::scrub
