#pragma once
// What the values the sidecar names add to its merge across a request,
// inside the scrub (scrub.h is what callers use): a value named in one
// message is replaced wherever else it counts in the request, and what such
// a place overlaps is replaced with it as one.
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "services/privacy_filter/scrub.h"
#include "services/privacy_filter/types.h"

namespace zv::services::privacy_filter::scrub::detail {

// A regex redaction of the text a merge is given: where it stands there and
// its entry in the log; a placeholder-shaped text that was quoted is
// `fixed`, as nothing else may touch it.
struct Redaction {
  size_t start = 0;
  size_t end = 0;
  size_t log = 0;
  bool fixed = false;
};

// A span the merge replaces, and the source of a pattern's match when it
// is labelled as one.
struct Placing {
  SpanRecord span;
  std::optional<RedactionSource> source;
};

// What a request's named values add to a merge: the spans of their other
// places, and the regex redactions and sidecar spans those take over.
struct Widened {
  std::vector<Placing> more;
  std::vector<size_t> dropped_logs;   // entries of the regex log
  std::vector<size_t> dropped_spans;  // indices into the spans
};

// The other places where the value of a kept span stands in `input`, as
// spans of its category: a value the sidecar named in one message of a
// request is replaced wherever it counts in the others and in its own, by
// the rules of the chat's values (a name where it begins a word, in any
// case; only when it identifies something alone), with the span's
// placeholder, or one of its own where it is written otherwise. A place
// held in a regex redaction or a span is left to it; one that touches a
// quoted placeholder-shaped text is cut around it. Where places, redactions and
// spans overlap otherwise, a run of them that overlap one after another is
// replaced as one, as the scrub does with the chat's values: by a place
// that holds all the rest, else by their union, under the label of its
// first redaction (a pattern's match) or, with none, of its first member,
// so that nothing of any of them leaves. `spans` come by start, apart from
// one another and from the redactions; `redactions` by start, apart.
Widened request_wide(std::string_view input, const std::vector<SpanRecord>& spans,
                     const std::vector<Redaction>& redactions, const ScrubResult& result);

}  // namespace zv::services::privacy_filter::scrub::detail
