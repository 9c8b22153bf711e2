#pragma once
// The scrubber: replaces what the active pattern layers find by numbered
// placeholders, merges sidecar entity spans, and restores placeholders in an
// answer.
// This header is what callers use; the scrub's parts stand in the files
// beside it, their headers for the scrub's own use (namespace detail).
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/crypto.h"
#include "base/result.h"
#include "services/privacy_filter/regex.h"
#include "services/privacy_filter/types.h"

namespace zv::services::privacy_filter {

// Joins a conversation's messages into the one text a scrub reads (the
// page's whole-text scrub uses the same joint).
inline constexpr std::string_view kScrubDelimiter{"\0__ZARN_PF_DELIM_v1__\0", 22};

// What a NUL in a message's content becomes in a joined text: U+FFFD, the
// mark of a character that could not be kept. The joint begins and ends
// with a NUL, so in a text joined from contents without one the only NULs
// are the joints' own: no content (an answer ending in a NUL and the
// delimiter's letters, a stored one holding a whole joint) can form, hide or
// shift a joint, and the delimiter's letters alone are plain text. Every
// other byte stays as written. The page's joint applies the same rule.
inline constexpr std::string_view kJointNulReplacement{"\xEF\xBF\xBD", 3};

// Appends `content` to a joined text under that rule.
void append_for_joint(std::string& joined, std::string_view content);

}  // namespace zv::services::privacy_filter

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
  // The expression's source: a memo's matches of it serve only the same
  // source (none is kept without one).
  std::string source = {};
};

// "[LABEL_NN]": the counter padded to at least two digits.
std::string make_placeholder(std::string_view label, uint32_t counter);

// The label of the placeholders that stand for placeholder-shaped text the
// filter did not mint in this chat (a page quoting "[EMAIL_01]", the user
// typing one): the text leaves as a placeholder of its own, which no value's
// placeholder can be, and is restored as it was written.
inline constexpr std::string_view kQuotedPlaceholderLabel = "QUOTED_PLACEHOLDER";

// Adds `from`'s entries to `into`; a placeholder `into` holds for another
// value gives that value the next placeholder of its label, so every value
// of both stays known.
void merge_maps(RoundtripMap& into, const RoundtripMap& from);

// The compact JSON object text of a map (keys ascending, only '"', '\\' and
// control characters escaped), the form its hash and its stored copy use.
std::string map_json(const RoundtripMap& map);

// One match of a table row: where it is and which row found it.
struct FoundMatch {
  size_t start = 0;
  uint32_t length = 0;
  uint32_t source = 0;
  size_t end() const { return start + length; }
};

// What a scrub found before `until` in a text, for the next scrub of a
// text that begins with the same bytes up to there: `until` is the start of
// a message, and no match runs across a joint, so the matches before it do
// not depend on anything after it and a conversation that grew is scanned
// only from where it may differ. The custom patterns' matches serve a later
// scrub only for the same pattern source.
// It also holds the hashing of the text up to `until`, and of the clean text
// up to where `until` falls in it, with the replacements (place, length and
// placeholder) that made that clean text: a grown text is hashed only from
// `until`, and its clean text too when the same replacements stand before it.
struct ScanMemo {
  std::vector<std::string> layers;  // normalised
  size_t until = 0;
  // By source: the table rows, then the custom patterns in order.
  std::vector<FoundMatch> found;
  struct Placed {
    size_t start = 0;
    uint32_t length = 0;
    std::string placeholder;
    bool operator==(const Placed&) const = default;
  };
  std::vector<std::string> custom_sources;
  std::shared_ptr<const crypto::Sha256> text_hash;
  // Null when a replacement runs across `until`.
  std::shared_ptr<const crypto::Sha256> clean_hash;
  size_t clean_until = 0;
  std::vector<Placed> placed;
};

// How one scrub uses memos: `reuse` (taken when it was made for the same
// layers and its end is a message start here) describes this text's
// unchanged bytes before reuse->until; `keep` receives what this scrub found
// before `keep_until` (a message start; a place within a message counts from
// that message's start).
struct ScanMemos {
  const ScanMemo* reuse = nullptr;
  ScanMemo* keep = nullptr;
  size_t keep_until = 0;
  // The clean text of the scrub that made `reuse` (without sidecar spans):
  // when the same replacements stand before reuse->until, the result's
  // clean text is made from it, keeping its first `*clean_kept` bytes
  // (0 when it was made afresh).
  std::string* clean_before = nullptr;
  size_t* clean_kept = nullptr;
};

// Runs every row of the normalised layers (then the custom patterns) over
// `text` and replaces the kept matches. A text joined from messages by
// kScrubDelimiter is read message by message: every pattern matches within
// one message, so each message leaves as one (the joints stay as they are),
// while one value still gets one placeholder throughout. Fails only when a scan cannot be
// completed (text not UTF-8, backtracking budget exhausted): a text that was
// not fully scanned is never returned as clean. The result is the same with
// or without memos. A value a pattern finds anywhere in the text is replaced
// at its other places in it too, by the rules below for the chat's values
// (one placeholder per value, a word only where it stands whole), and the
// secrets inside a found address (its password, a token in its user part or
// path) are values of their own: the result's map holds them, so the chat
// carries them, even where they stood only within the address. With
// `base_map` (the values the chat's earlier turns and
// this turn's earlier scrubs replaced) the placeholders go on from it: a
// value it holds is replaced by its placeholder wherever it stands whole (no
// part of a longer run of letters or digits; a label that made a pattern
// find it may be gone), unless it is too short or too common to identify
// anything on its own (such a value keeps its placeholder only where a
// pattern finds it again), a new
// value gets its label's next counter, and the result's map is the base
// grown by the new values. Placeholder-shaped text is replaced by a
// placeholder of kQuotedPlaceholderLabel that maps back to it, except in
// the messages `model_written` marks (a text a model wrote from this
// chat's placeholders), where a placeholder of `base_map` stands for its
// value and is left as it is.
// With custom patterns, everything from their first scan to the last
// replacement ends within the time a scan of the whole text may take
// (scan_budget), and by `custom_deadline` when that comes first, or the
// scrub fails with kCustomPatternFailed, a pattern's name and
// kScanTimeExceeded: its own scan's, or after the scans the one that found
// the most.
Result<ScrubResult> scrub_with_layers(std::string_view text, std::span<const std::string> active_layers,
                                      std::span<const CustomPattern> custom_patterns = {}, ScanMemos memos = {},
                                      const RoundtripMap* base_map = nullptr,
                                      const std::vector<bool>& model_written = {},
                                      std::optional<std::chrono::steady_clock::time_point> custom_deadline = {});

// One sidecar entity span, already checked to lie on character boundaries
// of the scrubbed input.
struct SpanRecord {
  std::string category;
  size_t start = 0;
  size_t end = 0;
  std::string text;
};

// Where each message of a text joined by kScrubDelimiter lies: [start, end)
// byte ranges, one for a text without a joint.
std::vector<std::pair<size_t, size_t>> message_ranges(std::string_view text);

// Folds sidecar spans that do not touch a regex redaction into the result;
// a span that reaches into a joint is dropped like every match across one.
// A span's value is replaced with its placeholder wherever else it counts in
// the input too (any message of a joined request), by the rules of the
// chat's values, unless it is too short or too common to identify anything
// alone or that place touches a regex redaction or another span.
ScrubResult merge_sidecar_spans(std::string_view input, ScrubResult result, std::vector<SpanRecord> spans);

struct ReverseResult {
  std::string revealed_text;
  uint32_t unmapped_placeholder_count = 0;
  uint32_t paraphrased_away_count = 0;
};

ReverseResult reverse_substitute(std::string_view answer, const RoundtripMap& map);

}  // namespace zv::services::privacy_filter::scrub
