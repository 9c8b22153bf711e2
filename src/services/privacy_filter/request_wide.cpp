/*
 * Takes values already detected somewhere in a request, looks for them again across its message
 * ranges, and works out what else has to be redacted. The hits are merged with the existing spans
 * and the redactions not marked fixed in one left-to-right sweep over runs of overlapping ranges.
 * A run without a hit, or one that a span or redaction already covers whole, stays as it is;
 * otherwise one placing takes over the whole run and what it replaces is listed as dropped. The
 * inputs are not modified: the result only describes the change.
 */
#include "services/privacy_filter/request_wide.h"

#include <algorithm>
#include <span>
#include <unordered_set>

#include "services/privacy_filter/carried.h"
#include "services/privacy_filter/literals.h"
#include "services/privacy_filter/placeholder_text.h"

namespace zv::services::privacy_filter::scrub::detail {

using placeholder_text::overlaps_any;

namespace {

// Where the values `known` finds stand in `input`, each as a span of the
// category of its first span (`first_of`), cut around the quoted
// placeholder-shaped text (`fixed`, by start) it touches.
std::vector<SpanRecord> named_places(std::string_view input, const LiteralSet& known,
                                     const std::vector<const SpanRecord*>& first_of, const std::vector<Range>& fixed) {
  std::vector<SpanRecord> places;
  std::vector<Range> pieces;
  for (auto [start, end] : message_ranges(input)) {
    for (const auto& f : known.find(input.substr(start, end - start))) {
      // Hits are relative to the message range searched, so they are shifted back to offsets in
      // `input`.
      size_t at = start + f.start;
      pieces.assign(1, {at, at + f.length});
      if (overlaps_any(fixed, at, at + f.length)) {
        pieces.clear();
        placeholder_text::cut_around(input, at, at + f.length, fixed, pieces);
      }
      // As written there: a name found in other capitals gets a placeholder
      // of its own, so that the answer gives it back as it was typed.
      for (auto [s, e] : pieces) places.push_back({first_of[f.text]->category, s, e, std::string(input.substr(s, e - s))});
    }
  }
  return places;
}

}  // namespace

Widened request_wide(std::string_view input, const std::vector<SpanRecord>& spans,
                     const std::vector<Redaction>& redactions, const ScrubResult& result) {
  Widened w;
  std::vector<std::string_view> values;
  // Parallel to `values`: a hit's `text` index picks the span whose category it takes, so both
  // must grow together.
  std::vector<const SpanRecord*> first_of;
  std::unordered_set<std::string_view> seen;
  for (const auto& s : spans) {
    if (!seen.insert(s.text).second || !identifies_alone(s.text) || carried_form(s.text) != s.text) continue;
    values.push_back(s.text);
    first_of.push_back(&s);
  }
  LiteralSet known(values);
  if (known.empty()) return w;
  std::vector<Range> fixed;
  std::vector<Redaction> patterns;
  for (const auto& r : redactions) {
    // Kept in the order of `redactions`, which therefore has to be ascending by start for
    // named_places.
    if (r.fixed) fixed.emplace_back(r.start, r.end);
    else patterns.push_back(r);
  }
  std::vector<SpanRecord> places = named_places(input, known, first_of, fixed);
  // Redactions, spans and places by start; an empty span overlaps nothing.
  enum Kind : uint8_t { kRedaction, kSpan, kPlace };
  struct Member {
    size_t start, end;
    Kind kind;
    // Index into `patterns`, `spans` or `places`, depending on `kind`; for a redaction it is not
    // the position in `redactions`.
    size_t index;
  };
  std::vector<Member> members;
  members.reserve(patterns.size() + spans.size() + places.size());
  for (size_t i = 0; i < patterns.size(); ++i) members.push_back({patterns[i].start, patterns[i].end, kRedaction, i});
  for (size_t i = 0; i < spans.size(); ++i)
    if (spans[i].end > spans[i].start) members.push_back({spans[i].start, spans[i].end, kSpan, i});
  for (size_t i = 0; i < places.size(); ++i) members.push_back({places[i].start, places[i].end, kPlace, i});
  // At equal starts the order of Kind decides, so a redaction or span comes before a place and the
  // choices by first member below favour it.
  std::sort(members.begin(), members.end(),
            [](const Member& a, const Member& b) { return a.start != b.start ? a.start < b.start : a.kind < b.kind; });
  for (size_t i = 0; i < members.size();) {
    // The run: every member that begins before the furthest end so far.
    const size_t start = members[i].start;
    size_t end = members[i].end;
    size_t j = i + 1;
    // Ranges that only touch stay apart: [0,5), [3,9) and [9,12) give the run [0,9) and then a new
    // one at 9.
    for (; j < members.size() && members[j].start < end; ++j) end = std::max(end, members[j].end);
    std::span<const Member> run(members.data() + i, j - i);
    i = j;
    auto spans_run = [&](const Member& m) { return m.start == start && m.end == end; };
    auto place = std::find_if(run.begin(), run.end(), [](const Member& m) { return m.kind == kPlace; });
    if (place == run.end()) continue;
    if (run.size() == 1) {
      w.more.push_back({std::move(places[place->index]), std::nullopt});
      continue;
    }
    auto held = [&](const Member& m) { return m.kind != kPlace && spans_run(m); };
    if (std::any_of(run.begin(), run.end(), held)) continue;
    // No span or redaction covers the run, as with a redaction [0,5) and a place [3,9), so all of
    // them give way to one placing over [0,9).
    for (const auto& m : run) {
      if (m.kind == kRedaction) w.dropped_logs.push_back(patterns[m.index].log);
      if (m.kind == kSpan) w.dropped_spans.push_back(m.index);
    }
    // Only a place can match here, since a span or redaction of this extent was ruled out above.
    auto holder = std::find_if(run.begin(), run.end(), spans_run);
    if (holder != run.end()) {
      w.more.push_back({std::move(places[holder->index]), std::nullopt});
      continue;
    }
    Placing whole{{{}, start, end, std::string(input.substr(start, end - start))}, std::nullopt};
    auto pattern = std::find_if(run.begin(), run.end(), [](const Member& m) { return m.kind == kRedaction; });
    if (pattern != run.end()) {
      // The leftmost redaction lends its source and name to the whole run, even where a span
      // begins earlier.
      whole.source = result.source_of(result.redaction_log[patterns[pattern->index].log]);
      whole.span.category = whole.source->name;
    } else {
      const Member& first = run.front();
      whole.span.category = first.kind == kSpan ? spans[first.index].category : places[first.index].category;
    }
    w.more.push_back(std::move(whole));
  }
  return w;
}

}  // namespace zv::services::privacy_filter::scrub::detail
