/*
 * Reduces the places a scrub has to replace to one list, by start, in which no two overlap.
 * Matches and known values are first cut around the places that are already fixed, then both lists
 * are walked together and each group that overlaps in a chain becomes one entry. The quoted places
 * come back in at the end. The walk relies on both lists staying sorted by start.
 */
#include "services/privacy_filter/settle.h"

#include <algorithm>
#include <iterator>
#include <span>

#include "services/privacy_filter/placeholder_text.h"

namespace zv::services::privacy_filter::scrub::detail {

void keep_first_of_overlapping(std::vector<CollectedMatch>& candidates) {
  // At the same start the lower source index wins, even over a longer match; length decides only
  // within one source.
  std::stable_sort(candidates.begin(), candidates.end(), [](const CollectedMatch& a, const CollectedMatch& b) {
    if (a.start != b.start) return a.start < b.start;
    if (a.source != b.source) return a.source < b.source;
    return a.length < b.length;
  });
  // Candidates come by ascending start and are never empty, so one overlaps a
  // kept match exactly when it starts before the furthest end kept so far.
  size_t kept = 0;
  size_t furthest_end = 0;
  for (const auto& c : candidates) {
    // With 0..5, 3..8 and 6..9 the second is dropped and the third kept: a dropped match does not
    // move the end, so 6 is compared with 5, not 8.
    if (kept > 0 && c.start < furthest_end) continue;
    furthest_end = std::max(furthest_end, c.end());
    candidates[kept++] = c;
  }
  candidates.resize(kept);
}

std::vector<CollectedMatch> settle(std::string_view text, std::vector<CollectedMatch> found, Carried c,
                                   const std::vector<MatchSource>& sources, scan::CustomDeadline& deadline) {
  // Standing places cut the matches just as quoted ones do, but only the quoted ones are put into
  // the result.
  std::vector<Range> fixed = std::move(c.standing);
  for (const auto& q : c.quoted) fixed.emplace_back(q.start, q.end());
  std::sort(fixed.begin(), fixed.end());
  c.known = placeholder_text::cut_matches(text, std::move(c.known), fixed);
  found = placeholder_text::cut_matches(text, std::move(found), fixed);
  const std::vector<CollectedMatch>& known = c.known;
  std::vector<CollectedMatch> settled;
  settled.reserve(found.size() + known.size());
  size_t a = 0, k = 0;
  while (a < found.size() || k < known.size()) {
    // The empty list given here looks the same as that of a text without matches; only the
    // deadline tells the two apart.
    if (deadline.passed()) return {};
    // The run: each list is by start, so a member overlaps the run exactly
    // when it begins before the furthest end so far.
    const size_t first_a = a, first_k = k;
    size_t end = 0;
    if (k == known.size() || (a < found.size() && found[a].start <= known[k].start)) {
      end = found[a++].end();
    } else {
      end = known[k++].end();
    }
    // Found 0..5 and 8..12 with known 4..9 make one run: the end grows from 5 to 9 to 12. Places
    // that merely touch stay apart.
    for (;;) {
      if (a < found.size() && found[a].start < end) {
        end = std::max(end, found[a++].end());
      } else if (k < known.size() && known[k].start < end) {
        end = std::max(end, known[k++].end());
      } else {
        break;
      }
    }
    // Found matches do not overlap one another, so a run without a known value is a single match.
    if (k == first_k) {
      settled.push_back(found[first_a]);
      continue;
    }
    const size_t start = a == first_a ? known[first_k].start : std::min(found[first_a].start, known[first_k].start);
    auto spans_run = [&](const CollectedMatch& m) { return m.start == start && m.end() == end; };
    auto knowns = std::span(known).subspan(first_k, k - first_k);
    const CollectedMatch whole{start, static_cast<uint32_t>(end - start), knowns[0].source};
    if (a == first_a) {
      settled.push_back(knowns.size() == 1 ? knowns[0] : whole);
      continue;
    }
    const CollectedMatch& m = found[first_a];
    auto holder = std::find_if(knowns.begin(), knowns.end(), spans_run);
    // A match 3..10 wins over a known value 5..10 of any label, but over a known value 3..10 only
    // under the same label; otherwise that known value is the holder and keeps its own label.
    if (a - first_a == 1 && spans_run(m) && std::all_of(knowns.begin(), knowns.end(), [&](const auto& v) {
          return m.length > v.length || sources[v.source].name == sources[m.source].name;
        })) {
      settled.push_back(m);
    } else if (holder != knowns.end()) {
      settled.push_back(*holder);
    } else {
      settled.push_back({start, static_cast<uint32_t>(end - start), m.source});
    }
  }
  // Two runs by start, apart from each other: merged, not sorted again.
  std::vector<CollectedMatch> out;
  out.reserve(settled.size() + c.quoted.size());
  std::merge(settled.begin(), settled.end(), c.quoted.begin(), c.quoted.end(), std::back_inserter(out),
             [](const CollectedMatch& x, const CollectedMatch& y) { return x.start < y.start; });
  return out;
}

}  // namespace zv::services::privacy_filter::scrub::detail
