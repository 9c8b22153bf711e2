#pragma once
// The values a scrub carries, inside the scrub (scrub.h is what callers
// use): what the chat's map and this request's patterns replaced, found
// again wherever it counts in the text, and the placeholder-shaped text in
// the messages.
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "services/privacy_filter/placeholder_text.h"
#include "services/privacy_filter/scan.h"
#include "services/privacy_filter/scrub.h"

namespace zv::services::privacy_filter::scrub::detail {

using placeholder_text::Range;

// Where a candidate came from: a table row or one of the custom patterns.
struct MatchSource {
  std::string_view name;
  std::string_view entity_type;
  std::string_view category;
  std::string_view layer;
};

// A found range; its text is the scrubbed text's bytes there and its
// description the source at `source` (also its priority: table order, then
// the custom patterns in order).
using CollectedMatch = FoundMatch;

// Whether a value the chat or the request replaced identifies anything on
// its own, so that it is replaced wherever it counts (LiteralSet) in the
// request's other places and in later texts without the label that made a
// pattern find it. A value too short or too common to tell anyone anything
// ("1", "en", "on", "true", "8080", "11:15") would only cut up the user's
// words and numbers; it keeps its placeholder where a pattern finds it
// again with its label. Read as it is carried (without the quotes and
// blanks around it), a value is not carried bare when it has fewer than 4
// characters (2 in a script written without spaces, where a name has two or
// three: 田中, 王小明, and in a script of syllables: 김민준, አበበ), no letter
// or digit at all, is one of settings' common words (true, on, null,
// localhost ...) in any case, or is a number (digits, a leading sign, the
// separators . , : - / _ and space) of fewer than 5 digits.
bool identifies_alone(std::string_view value);

// What a chat and its request carry into a scrub: the values the chat's
// turns and this request's patterns replaced that identify something on
// their own, found again where they count, and the placeholder-shaped text
// in the messages.
struct Carried {
  // Placeholder-shaped text to replace, and the placeholders of the chat
  // that stand for their values in a text a model wrote; by start.
  std::vector<CollectedMatch> quoted;
  std::vector<Range> standing;
  // Occurrences of known values, by start, not overlapping one another.
  std::vector<CollectedMatch> known;
  // Values found inside the request's caught values, with the label of the
  // value that held them: each is carried as a value of its own.
  std::vector<std::pair<std::string_view, std::string_view>> inner;
  std::deque<std::string> owned;
};

// What `text` carries: the values of the chat's map (`base`) and of the
// patterns' matches (`found`, by start), each found again where it counts,
// and the placeholder-shaped text in its messages (a placeholder of `base`
// in a message `model_written` marks stands for its value). The sources the
// carried matches name are added to `sources`; `labels` keeps their names.
Result<Carried> carried_matches(std::string_view text, const RoundtripMap* base, const std::vector<bool>& model_written,
                                const std::vector<CollectedMatch>& found, std::vector<MatchSource>& sources,
                                std::deque<std::string>& labels, scan::CustomDeadline& deadline);

// The values found inside caught ones that no placeholder of their label
// stands for yet get the next placeholders of that label: the map carries
// them into the chat's later turns as values of their own, also where this
// request held them only within their address.
void add_inner_values(ScrubResult& r, const std::vector<std::pair<std::string_view, std::string_view>>& inner);

}  // namespace zv::services::privacy_filter::scrub::detail
