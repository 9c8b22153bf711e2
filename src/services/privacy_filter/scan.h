#pragma once
// The scan a scrub makes of a joined text: every row of the active layers,
// then every custom pattern, run over each message as a text of its own,
// with the memos that let a grown conversation be scanned only from where it
// may differ. Each step is a function of its own, so each is tested alone.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "services/privacy_filter/patterns.h"
#include "services/privacy_filter/scrub.h"

namespace zv::services::privacy_filter::scan {

using scrub::CustomPattern;
using scrub::FoundMatch;
using scrub::ScanMemo;
using scrub::ScanMemos;

// [start, end) of each message, as message_ranges gives them.
using MessageRanges = std::vector<std::pair<size_t, size_t>>;

struct ScanBounds {
  // Where the rows' scan begins: the reused memo's end when that memo was
  // made for these layers, its end is a message start here and not past the
  // kept memo's end; otherwise 0.
  size_t from = 0;
  // The kept memo's end: the start of the message `memos.keep_until` falls
  // in (0 without a memo to keep).
  size_t keep_until = 0;
};
ScanBounds scan_bounds(const MessageRanges& messages, size_t text_size, const std::vector<std::string>& layers,
                       const ScanMemos& memos);

// Whether custom pattern `k`'s matches before `from` are the memo's: only
// when the memo was made with the same source for it (a pattern without a
// source is never taken from a memo).
bool custom_reused(const ScanMemo* memo, size_t from, std::span<const CustomPattern> custom_patterns, size_t k);

// Where custom pattern `k`'s scan begins: at `from` when its earlier matches
// are the memo's, else at the start: a pattern added or changed since the
// memo was made reads the whole history again.
size_t custom_scan_from(const ScanMemo* memo, size_t from, std::span<const CustomPattern> custom_patterns, size_t k);

// The memo's matches this scan keeps: every row's, and a custom pattern's
// when custom_reused. `rows` is the table's size (the first custom source).
std::vector<FoundMatch> reused_matches(const ScanMemo& memo, size_t from, size_t rows,
                                       std::span<const CustomPattern> custom_patterns);

// The label starts (places in the whole text, ascending) that lie within the
// message [offset, offset + size), as places in that message: a labelled row
// scanning one message is never pointed at another's.
void starts_within(std::span<const size_t> starts, size_t offset, size_t size, std::vector<size_t>& out);

// Checks the text from `from` for UTF-8 once, at the first scan that asks;
// the failure names the row or pattern that asked. What comes before a
// memo's end was checked by the scrub that made it.
class Utf8Once {
 public:
  explicit Utf8Once(std::string_view rest) : rest_(rest) {}
  Status check(std::string_view asker);

 private:
  std::string_view rest_;
  bool checked_ = false;
};

// Every match of the active layers' rows in the messages from `from` on,
// added to `out` (source: the row's index).
Status scan_rows(std::string_view text, const MessageRanges& messages, size_t from,
                 const std::vector<std::string>& layers, std::span<const patterns::BuiltinPattern> table,
                 Utf8Once& utf8, std::vector<FoundMatch>& out);

// The one clock of a scrub's custom patterns. It starts with their first
// scan and runs until the last replacement is made: the scans, and the
// merging, numbering and replacing of what all the rows and patterns found,
// look at it, so that the whole of that work ends within the time a scan of
// the text may take (scan_budget), or by `until` when that comes first, or
// the scrub fails as a scan that ran out of time does. Millions of matches
// cost far more after their scan than in it. Without custom patterns it is
// never started and never runs out.
class CustomDeadline {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  explicit CustomDeadline(std::optional<TimePoint> until = std::nullopt) : until_(until) {}

  void start(size_t text_size);
  bool started() const { return at_.has_value(); }
  TimePoint at() const { return at_.value_or(TimePoint::max()); }

  // Whether the time is up, looking at the clock on every 64th call (a
  // step of the work costs at most microseconds); once up it stays so.
  bool passed() { return expired_ || (at_ && ++calls_ % 64 == 0 && passed_now()); }
  // The same, looking at the clock at once.
  bool passed_now();
  bool expired() const { return expired_; }

 private:
  std::optional<TimePoint> until_;
  std::optional<TimePoint> at_;
  uint32_t calls_ = 0;
  bool expired_ = false;
};

// Every non-empty match of the custom patterns, each from custom_scan_from
// on, added to `out` (source: `rows` + the pattern's index). Starts
// `deadline`; a scan that outlives it fails with kScanTimeExceeded.
Status scan_custom(std::string_view text, const MessageRanges& messages, const ScanMemo* memo, size_t from,
                   size_t rows, std::span<const CustomPattern> custom_patterns, Utf8Once& utf8,
                   CustomDeadline& deadline, std::vector<FoundMatch>& out);

// Fills the kept memo: these layers and custom sources, and the matches
// that start before its end.
void keep_memo(ScanMemo& keep, size_t keep_until, const std::vector<std::string>& layers,
               std::span<const CustomPattern> custom_patterns, const std::vector<FoundMatch>& candidates);

// Every match of the active layers' rows and of the custom patterns, each
// message scanned as a text of its own. With a memo for these layers whose
// end is a message start here, the matches before it come from the memo (a
// custom pattern's only for the same source) and the scan starts there. The
// kept memo gets the same for its own end.
Result<std::vector<FoundMatch>> collect_candidates(std::string_view text, const std::vector<std::string>& layers,
                                                   std::span<const patterns::BuiltinPattern> table,
                                                   std::span<const CustomPattern> custom_patterns,
                                                   const ScanMemos& memos, CustomDeadline& deadline);

}  // namespace zv::services::privacy_filter::scan
