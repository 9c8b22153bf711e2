#pragma once
// The scrubber: replaces what the active pattern layers find by numbered
// placeholders, merges sidecar entity spans, and restores placeholders in an
// answer.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "services/privacy_filter/regex.h"
#include "services/privacy_filter/types.h"

namespace zv::services::privacy_filter::scrub {

// One of the user's own patterns: `name` is how the user knows it (and how a
// failed scan names it), `label` the placeholder label its matches get.
// What every failure of a custom pattern in a scrub starts with, followed by
// the pattern's name, ": " and the reason, so the interface can name it.
inline constexpr std::string_view kCustomPatternFailed = "custom_pattern_failed: ";

struct CustomPattern {
  std::string name;
  std::string label;
  const Regex* regex;
};

// "[LABEL_NN]": the counter padded to at least two digits.
std::string make_placeholder(std::string_view label, uint32_t counter);

// The compact JSON object text of a map (keys ascending, only '"', '\\' and
// control characters escaped), the form its hash and its stored copy use.
std::string map_json(const RoundtripMap& map);

// Runs every row of the normalised layers (then the custom patterns) over
// `text` and replaces the kept matches. Fails only when a scan cannot be
// completed (text not UTF-8, backtracking budget exhausted): a text that was
// not fully scanned is never returned as clean.
Result<ScrubResult> scrub_with_layers(std::string_view text, std::span<const std::string> active_layers,
                                      std::span<const CustomPattern> custom_patterns = {});

// One sidecar entity span, already checked to lie on character boundaries
// of the scrubbed input.
struct SpanRecord {
  std::string category;
  size_t start = 0;
  size_t end = 0;
  std::string text;
};

// Folds sidecar spans that do not touch a regex redaction into the result.
ScrubResult merge_sidecar_spans(std::string_view input, ScrubResult result, std::vector<SpanRecord> spans);

struct ReverseResult {
  std::string revealed_text;
  uint32_t unmapped_placeholder_count = 0;
  uint32_t paraphrased_away_count = 0;
};

ReverseResult reverse_substitute(std::string_view answer, const RoundtripMap& map);

}  // namespace zv::services::privacy_filter::scrub
