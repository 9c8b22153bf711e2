/*
 * Scans a joined text message by message and gathers raw matches, which may still overlap and are
 * not in text order. The bounds come first: they decide how much a reused memo covers, and its
 * matches seed the list before anything is scanned. The built-in rows then append theirs, followed
 * by the custom patterns, which may have to go back to the start of the text. Both scans share one
 * UTF-8 check, and a match's source is its row's index or, for a custom pattern, the table size
 * plus its position. The first failure ends the whole collection.
 */
#include "services/privacy_filter/scan.h"

#include <algorithm>
#include <optional>

namespace zv::services::privacy_filter::scan {

namespace {

// A match found in one message, placed in the whole text.
RegexMatch placed_at(RegexMatch m, size_t offset) {
  m.start += offset;
  m.end += offset;
  m.value_start += offset;
  m.value_end += offset;
  return m;
}

// `scan(message, offset)` for every message from `start` on; the joints are
// never part of what a pattern reads.
template <class F>
Status each_message(std::string_view text, const MessageRanges& messages, size_t start, F&& scan) {
  // A message that begins before `start` is skipped whole, so `start` has to be 0 or a message
  // start; from a place inside a message, the rest of that message would go unread.
  for (const auto& [s, e] : messages) {
    if (s < start) continue;
    ZV_TRY(scan(text.substr(s, e - s), s));
  }
  return {};
}

// The matches a row's finder adds in one message (placed at `offset`):
// those apart from the expression's own, which begin at `out[first]`.
void add_found_by_code(const patterns::BuiltinPattern& row, size_t index, std::string_view message, size_t offset,
                       size_t first, std::vector<std::pair<size_t, size_t>>& found, std::vector<FoundMatch>& out) {
  found.clear();
  row.finder(message, found);
  // Fixed before anything is appended, so the finder's matches are compared with the expression's
  // own and not with each other. `k` only moves forward, which relies on both lists ascending.
  // With an own match at [10, 20), a found [15, 22) is dropped, while [20, 25) moves `k` on and is
  // added.
  size_t last = out.size();
  size_t k = first;
  for (auto [start, end] : found) {
    start += offset;
    end += offset;
    while (k < last && out[k].end() <= start) ++k;
    if (k < last && out[k].start < end) continue;
    out.push_back({start, static_cast<uint32_t>(end - start), static_cast<uint32_t>(index)});
  }
}

}  // namespace

ScanBounds scan_bounds(const MessageRanges& messages, size_t text_size, const std::vector<std::string>& layers,
                       const ScanMemos& memos) {
  ScanBounds b;
  if (memos.keep != nullptr) {
    // Rounded down to its message's start, which no match runs across.
    size_t wanted = std::min(memos.keep_until, text_size);
    // The ranges ascend, so the last start not past `wanted` wins. With messages [0, 10) and [32,
    // 50), a wanted 40 gives 32, and a wanted 20, inside the joint, gives 0.
    for (const auto& [start, end] : messages)
      if (start <= wanted) b.keep_until = start;
  }
  const ScanMemo* memo = memos.reuse;
  if (memo == nullptr || memo->layers != layers || memo->until > text_size) return b;
  bool at_message_start =
      std::any_of(messages.begin(), messages.end(), [&](const auto& m) { return m.first == memo->until; });
  // A memo reaching past the kept end is refused, so `from` never exceeds `keep_until` when a memo
  // is being kept.
  if (at_message_start && (memos.keep == nullptr || memo->until <= b.keep_until)) b.from = memo->until;
  return b;
}

// Sources are compared at the same position, so inserting a pattern in front shifts the later ones
// and they normally lose their reuse. A changed name or label does not matter here.
bool custom_reused(const ScanMemo* memo, size_t from, std::span<const CustomPattern> custom_patterns, size_t k) {
  return from > 0 && memo != nullptr && k < custom_patterns.size() && !custom_patterns[k].source.empty() &&
         k < memo->custom_sources.size() && memo->custom_sources[k] == custom_patterns[k].source;
}

size_t custom_scan_from(const ScanMemo* memo, size_t from, std::span<const CustomPattern> custom_patterns, size_t k) {
  return custom_reused(memo, from, custom_patterns, k) ? from : 0;
}

std::vector<FoundMatch> reused_matches(const ScanMemo& memo, size_t from, size_t rows,
                                       std::span<const CustomPattern> custom_patterns) {
  std::vector<FoundMatch> out;
  if (from == 0) return out;
  // The row test comes first, so `c.source - rows` cannot wrap below zero. A custom pattern whose
  // matches are dropped here is the one custom_scan_from sends back to 0, so nothing is lost or
  // found twice.
  for (const auto& c : memo.found)
    if (c.source < rows || custom_reused(&memo, from, custom_patterns, c.source - rows)) out.push_back(c);
  return out;
}

// The binary search needs `starts` ascending. With offset 32 and size 18, the starts 5, 32, 49 and
// 60 give 0 and 17.
void starts_within(std::span<const size_t> starts, size_t offset, size_t size, std::vector<size_t>& out) {
  out.clear();
  for (auto p = std::lower_bound(starts.begin(), starts.end(), offset); p != starts.end() && *p < offset + size; ++p)
    out.push_back(*p - offset);
}

Status Utf8Once::check(std::string_view asker) {
  if (checked_) return {};
  auto valid = Regex::check_utf8(rest_);
  if (!valid) return fail("scrub_failed: " + std::string(asker) + ": " + valid.error());
  checked_ = true;
  return {};
}

Status scan_rows(std::string_view text, const MessageRanges& messages, size_t from,
                 const std::vector<std::string>& layers, std::span<const patterns::BuiltinPattern> table,
                 Utf8Once& utf8, std::vector<FoundMatch>& out) {
  // Where a label begins, found once for every labelled row; should that
  // pass fail, those rows scan the text without it.
  std::optional<Result<std::vector<size_t>>> label_starts;
  std::vector<size_t> in_message;
  std::vector<std::pair<size_t, size_t>> found_by_code;
  for (size_t i = 0; i < table.size(); ++i) {
    const auto& row = table[i];
    if (std::find(layers.begin(), layers.end(), row.layer) == layers.end()) continue;
    ZV_TRY(utf8.check(row.name));
    auto scanned = each_message(text, messages, from, [&](std::string_view message, size_t offset) -> Status {
      auto on_match = [&](const RegexMatch& found) {
        RegexMatch m = placed_at(found, offset);
        std::string_view value = text.substr(m.value_start, m.value_end - m.value_start);
        // A rejected value never enters `out`, so it does not block a finder's match at the same
        // place.
        if (row.validator && !row.validator(value)) return;
        out.push_back({m.value_start, static_cast<uint32_t>(m.value_end - m.value_start), static_cast<uint32_t>(i)});
      };
      // Made at the first message a labelled row reads, over everything from `from` on, and shared
      // by later messages and rows. A failed pass is stored too, so it is not tried again.
      if (row.labelled && !label_starts)
        label_starts = patterns::label_pass().match_starts(text, Subject::kValidUtf8, from);
      if (!row.labelled || !label_starts->has_value()) {
        // Marks where this row's matches in this message begin, so the finder's are not weighed
        // against other rows' or earlier messages'.
        size_t by_expression = out.size();
        ZV_TRY(row.regex.for_each_match(message, on_match, Subject::kValidUtf8));
        if (row.finder != nullptr) add_found_by_code(row, i, message, offset, by_expression, found_by_code, out);
        return {};
      }
      starts_within(**label_starts, offset, message.size(), in_message);
      return row.regex.for_each_match_at(message, in_message, on_match, Subject::kValidUtf8);
    });
    if (!scanned) return fail("scrub_failed: " + std::string(row.name) + ": " + scanned.error());
  }
  return {};
}

// Only the first call sets the clock; later calls cannot extend it.
void CustomDeadline::start(size_t text_size) {
  if (at_) return;
  // The whole text: the replacing covers what a memo kept as well.
  at_ = std::chrono::steady_clock::now() + scan_budget(text_size);
  if (until_) at_ = std::min(*at_, *until_);
}

bool CustomDeadline::passed_now() {
  if (!expired_ && at_ && std::chrono::steady_clock::now() > *at_) expired_ = true;
  return expired_;
}

Status scan_custom(std::string_view text, const MessageRanges& messages, const ScanMemo* memo, size_t from,
                   size_t rows, std::span<const CustomPattern> custom_patterns, Utf8Once& utf8,
                   CustomDeadline& deadline, std::vector<FoundMatch>& out) {
  // Started before the loop, so the first pattern's UTF-8 check already counts against the time.
  if (!custom_patterns.empty()) deadline.start(text.size());
  for (size_t k = 0; k < custom_patterns.size(); ++k) {
    const auto& custom = custom_patterns[k];
    ZV_TRY(utf8.check(custom.name));
    size_t start = custom_scan_from(memo, from, custom_patterns, k);
    auto scanned = each_message(text, messages, start, [&](std::string_view message, size_t offset) -> Status {
      // A scan of a short message may end before its own look at the clock.
      if (deadline.passed()) return fail(std::string(kScanTimeExceeded));
      return custom.regex->for_each_match_until(
          message, deadline.at(),
          [&](const RegexMatch& m) {
            if (m.end == m.start) return;  // an empty match hides nothing
            // Takes the whole match, where a built-in row takes only its value part. With 40 rows,
            // the pattern at position 2 gets source 42.
            out.push_back({m.start + offset, static_cast<uint32_t>(m.end - m.start), static_cast<uint32_t>(rows + k)});
          },
          Subject::kValidUtf8);
    });
    if (!scanned) return fail(std::string(scrub::kCustomPatternFailed) + custom.name + ": " + scanned.error());
  }
  return {};
}

// Testing the start alone is enough, because `keep_until` is a message start and no match crosses
// a joint. The candidates include those reused from an earlier memo, so the new memo covers
// everything before its end.
void keep_memo(ScanMemo& keep, size_t keep_until, const std::vector<std::string>& layers,
               std::span<const CustomPattern> custom_patterns, const std::vector<FoundMatch>& candidates) {
  keep.layers = layers;
  keep.until = keep_until;
  keep.custom_sources.clear();
  for (const auto& custom : custom_patterns) keep.custom_sources.push_back(custom.source);
  keep.found.clear();
  for (const auto& c : candidates)
    if (c.start < keep_until) keep.found.push_back(c);
}

Result<std::vector<FoundMatch>> collect_candidates(std::string_view text, const std::vector<std::string>& layers,
                                                   std::span<const patterns::BuiltinPattern> table,
                                                   std::span<const CustomPattern> custom_patterns,
                                                   const ScanMemos& memos, CustomDeadline& deadline) {
  const auto messages = scrub::message_ranges(text);
  const ScanBounds bounds = scan_bounds(messages, text.size(), layers, memos);
  std::vector<FoundMatch> candidates;
  // A `from` above 0 comes only from a memo, so `memos.reuse` is not null here.
  if (bounds.from > 0) candidates = reused_matches(*memos.reuse, bounds.from, table.size(), custom_patterns);
  Utf8Once utf8(text.substr(bounds.from));
  ZV_TRY(scan_rows(text, messages, bounds.from, layers, table, utf8, candidates));
  ZV_TRY(scan_custom(text, messages, memos.reuse, bounds.from, table.size(), custom_patterns, utf8, deadline,
                     candidates));
  // Reached only after both scans succeed, so a failed scan leaves the kept memo as it was.
  if (memos.keep != nullptr) keep_memo(*memos.keep, bounds.keep_until, layers, custom_patterns, candidates);
  return candidates;
}

}  // namespace zv::services::privacy_filter::scan
