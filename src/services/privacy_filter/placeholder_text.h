#pragma once
// Text shaped like a placeholder ("[LABEL_NN]") where a value was caught.
// Such text keeps its own place (a quoted placeholder of its own, or, in a
// plan, the chat's placeholder standing for its value), and a caught value
// that holds it or stands beside it is cut around it: each piece of the
// value on either side, without the blanks at its ends, is replaced as a
// value of the label that caught the whole, and a piece of nothing but
// blanks stays as written. So nothing of the value leaves, whatever the
// user (a page, a model) put inside or beside it, and the pieces are what
// the chat carries into its later turns.
#include <cstddef>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "services/privacy_filter/regex.h"
#include "services/privacy_filter/scrub.h"

namespace zv::services::privacy_filter::placeholder_text {

using Range = std::pair<size_t, size_t>;  // [start, end)

// "[LABEL_NN]": an upper-case label and a counter of two digits or more.
const Regex& placeholder_regex();

// The pieces of `text`'s [start, end) that lie outside `fixed` (by start,
// apart from one another), each without the ASCII blanks at its ends; a
// piece of blanks only is none. Appended to `out` by start.
void cut_around(std::string_view text, size_t start, size_t end, std::span<const Range> fixed,
                std::vector<Range>& out);

// `matches` (by start, apart) with each one that overlaps `fixed` replaced
// by its pieces under its own source.
std::vector<scrub::FoundMatch> cut_matches(std::string_view text, std::vector<scrub::FoundMatch> matches,
                                           std::span<const Range> fixed);

// Whether [start, end) overlaps one of `ranges` (by start, not overlapping
// one another).
bool overlaps_any(std::span<const Range> ranges, size_t start, size_t end);

// The pieces of `value` outside the placeholder-shaped text it holds, by
// the same rule, added to `out` (`value` itself when it holds none, or
// when it cannot be read through: then nothing is lost, as the places
// where it stands are cut the same way).
void pieces_of(std::string_view value, std::vector<std::string_view>& out);

}  // namespace zv::services::privacy_filter::placeholder_text
