#pragma once
// A scrub's clean text and the hashes of its text and clean text, inside
// the scrub (scrub.h is what callers use): with a memo of an earlier scrub
// of the same start, only what follows the memo's end is written and hashed
// again.
#include <string>
#include <string_view>
#include <vector>

#include "services/privacy_filter/scan.h"
#include "services/privacy_filter/scrub.h"

namespace zv::services::privacy_filter::scrub::detail {

// Whether the replacements before the memo's end are the ones its scrub
// made, so that the clean text up to where that end falls in it is the same.
bool same_clean_before(const std::vector<FoundMatch>& kept, const ScrubResult& r, std::string_view text,
                       const ScanMemo* reuse);

// The hashes of the text and of its clean text. The memo's hashing goes on
// from its end, whose bytes before are the same (and the clean text's when
// the same replacements stand there); the kept memo gets the hashing up to
// its own end.
void hash_texts(std::string_view text, const std::vector<FoundMatch>& kept, ScrubResult& r,
                const ScanMemos& memos, bool clean_same);

// The text with every kept range replaced by its placeholder. The clean
// text the memo's scrub gave is taken over up to where the memo's end falls
// in it when the same replacements stand before that end: only what follows
// is written.
std::string clean_text_of(std::string_view text, const std::vector<FoundMatch>& kept, const ScrubResult& r,
                          const ScanMemos& memos, bool clean_same, scan::CustomDeadline& deadline);

}  // namespace zv::services::privacy_filter::scrub::detail
