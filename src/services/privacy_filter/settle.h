#pragma once
// How a scrub settles overlaps, inside the scrub (scrub.h is what callers
// use): among the rows' and custom patterns' matches, and between those and
// the values the scrub carries, so that every place is replaced once and
// nothing of any overlapping value leaves.
#include <string_view>
#include <vector>

#include "services/privacy_filter/carried.h"
#include "services/privacy_filter/scan.h"

namespace zv::services::privacy_filter::scrub::detail {

// The first of overlapping candidates by start, then priority, then end.
void keep_first_of_overlapping(std::vector<CollectedMatch>& candidates);

// The replacements of one scrub: placeholder-shaped text first (nothing
// else may touch it), then the patterns' matches and the known values. Where
// they overlap, a run of them that overlap one after another is replaced as
// one: by a pattern's match that holds every known value in it (a longer
// value, or the same value under the same label), else by a known value
// that holds the rest, else by their union, under the label of its first
// pattern's match or, with none, of its first known value, so that nothing
// of any of them leaves. A match or known value that holds placeholder-shaped
// text, or reaches into it, is cut around it (placeholder_text). `found`
// are the patterns' matches, by start, not overlapping; the known values
// come by start, none held in another.
std::vector<CollectedMatch> settle(std::string_view text, std::vector<CollectedMatch> found, Carried c,
                                   const std::vector<MatchSource>& sources, scan::CustomDeadline& deadline);

}  // namespace zv::services::privacy_filter::scrub::detail
