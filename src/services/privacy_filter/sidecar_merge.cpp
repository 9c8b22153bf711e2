// The merge of the sidecar's entity spans into a scrub's result: each span
// that no regex redaction or joint touches is replaced, with the other
// places its value stands in the request (request_wide).
#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "services/privacy_filter/placeholder_map.h"
#include "services/privacy_filter/placeholder_text.h"
#include "services/privacy_filter/request_wide.h"
#include "services/privacy_filter/scrub.h"

namespace zv::services::privacy_filter::scrub {

using detail::finish_hashes;
using detail::KeyParts;
using detail::Placing;
using detail::Redaction;
using detail::request_wide;
using detail::split_key;
using detail::Widened;
using placeholder_text::overlaps_any;
using placeholder_text::Range;

namespace {

bool overlaps(size_t a_start, size_t a_end, size_t b_start, size_t b_end) {
  return !(a_end <= b_start || b_end <= a_start);
}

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

// The regex redactions of a merge's result where they stand in its input,
// and the places no span may touch: those redactions and the joints
// between the messages.
struct Taken {
  std::vector<Range> ranges;
  std::vector<Redaction> redactions;
  // Where each redaction stands and how much its placeholder changed the
  // clean text's length there.
  std::vector<std::pair<size_t, long long>> deltas;
};

Taken taken_places(std::string_view input, const ScrubResult& result) {
  Taken taken;
  const auto& map = result.roundtrip_map;
  for (size_t i = 0; i < result.redaction_log.size(); ++i) {
    const RedactionLogEntry& e = result.redaction_log[i];
    const std::string& placeholder = result.placeholder_of(e);
    auto it = map.find(placeholder);
    if (it == map.end()) continue;
    taken.ranges.push_back({e.start, e.start + it->second.size()});
    bool quoted = result.source_of(e).name == kQuotedPlaceholderLabel;
    taken.redactions.push_back({e.start, e.start + it->second.size(), i, quoted});
    taken.deltas.emplace_back(e.start, static_cast<long long>(placeholder.size()) -
                                           static_cast<long long>(it->second.size()));
  }
  // The joints between messages count as taken: a span never carries one
  // away, as no pattern match does.
  auto messages = message_ranges(input);
  for (size_t i = 0; i + 1 < messages.size(); ++i)
    taken.ranges.emplace_back(messages[i].second, messages[i + 1].first);
  return taken;
}

// `spans`, each cut around the quoted placeholder-shaped text first, less
// those that touch a taken place. Nor does a placeholder bring a joint in:
// a span whose category holds a NUL would put one into the clean text.
std::vector<SpanRecord> free_spans(std::string_view input, std::vector<SpanRecord> spans, const Taken& taken) {
  spans = cut_around_quoted(input, std::move(spans), taken.redactions);
  std::erase_if(spans, [&](const SpanRecord& s) {
    if (s.category.find('\0') != std::string::npos) return true;
    for (const auto& [start, end] : taken.ranges)
      if (overlaps(s.start, s.end, start, end)) return true;
    return false;
  });
  return spans;
}

// The placeholders a merge goes on from: each label's highest counter, and
// the key each value already has under its label (under none for a key
// without a label).
struct GivenKeys {
  std::map<std::string, uint32_t> counters;
  std::map<std::pair<std::string, std::string>, std::string> reuse;
};

GivenKeys given_keys(const RoundtripMap& map) {
  GivenKeys given;
  for (const auto& [key, value] : map) {
    KeyParts parts = split_key(key);
    if (parts.counter) {
      auto& c = given.counters[parts.label];
      c = std::max(c, *parts.counter);
    }
    given.reuse[{parts.bracketed ? parts.label : std::string(), value}] = key;
  }
  return given;
}

// What the merge replaces, by start: the spans (the first of overlapping
// ones) less those the request's named values took over, and the other
// places of those values (request_wide). The regex redactions the values'
// places took over leave the result's log.
std::vector<Placing> placings(std::string_view input, std::vector<SpanRecord> spans,
                              std::vector<Redaction> redactions, ScrubResult& result) {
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
  return placing;
}

// Replaces each moved span in the clean text by its value's placeholder of
// its category (the one the value has, else the category's next), counted
// and logged.
void place_spans(ScrubResult& result, const std::vector<MovedSpan>& moved, GivenKeys& given) {
  std::string& clean = result.clean_text;
  for (const auto& m : moved) {
    size_t start = std::min(m.start, clean.size());
    size_t end = std::clamp(m.end, start, clean.size());
    const SpanRecord& span = m.placing.span;
    auto key = std::make_pair(span.category, span.text);
    auto it = given.reuse.find(key);
    std::string placeholder;
    if (it != given.reuse.end()) {
      placeholder = it->second;
    } else {
      uint32_t& c = given.counters[span.category];
      ++c;
      placeholder = make_placeholder(span.category, c);
      given.reuse.emplace(key, placeholder);
    }
    clean.replace(start, end - start, placeholder);
    result.roundtrip_map[placeholder] = span.text;
    ++result.category_counts[span.category];
    uint32_t source = result.source_index(
        m.placing.source.value_or(RedactionSource{span.category, "ner", "entity", "parser-overlay:ner"}));
    result.placeholders.push_back(placeholder);
    result.redaction_log.push_back({source, static_cast<uint32_t>(result.placeholders.size() - 1), m.start});
  }
}

}  // namespace

ScrubResult merge_sidecar_spans(std::string_view input, ScrubResult result, std::vector<SpanRecord> spans) {
  if (spans.empty()) return result;
  Taken taken = taken_places(input, result);
  spans = free_spans(input, std::move(spans), taken);
  if (spans.empty()) return result;
  std::stable_sort(taken.deltas.begin(), taken.deltas.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  GivenKeys given = given_keys(result.roundtrip_map);
  std::vector<Placing> placing = placings(input, std::move(spans), std::move(taken.redactions), result);
  place_spans(result, moved_into_clean_text(std::move(placing), taken.deltas), given);
  finish_hashes(result);
  result.pii_count = static_cast<uint32_t>(result.roundtrip_map.size());
  return result;
}

}  // namespace zv::services::privacy_filter::scrub
