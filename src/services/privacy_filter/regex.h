#pragma once
// A compiled PCRE2 expression in the dialect the privacy filter needs: UTF-8
// subjects, Unicode-aware \d \s \w \b and case folding, leftmost-first
// alternation, JIT-compiled, and a bounded amount of backtracking per scan.
// A word boundary (\b, and \B its negation) also stands where a Latin letter
// or a digit meets a letter of another script: Japanese, Chinese, Thai or
// Arabic run on without blanks around a Latin address or key, and Unicode's
// own word rule sees no boundary there, so a match would start or end inside
// the value and leave the rest of it in the text.
//
// A user's own expression (compile_user) is accepted exactly when PCRE2
// accepts it as written, less the few features that would escape the time
// limit, and every scan of it is timed: it gives up with "scan time budget
// exceeded" where a built-in row would.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <span>
#include <vector>

#include "base/result.h"

namespace zv::services::privacy_filter {

struct RegexMatch {
  size_t start = 0;  // whole match
  size_t end = 0;
  // The `value` group's range when the expression has one and it took part,
  // else the whole match.
  size_t value_start = 0;
  size_t value_end = 0;
};

// Lets a scan skip start positions whose outcome is already known. For an
// expression of the form <prefix><run>... where the run is a greedy repeat
// that cannot stop before the end of a maximal run of `run_class` bytes and
// everything after it is independent of where the match began, one failed
// attempt settles every later start inside the same run. The expression
// carries "(?C1)" where a start is tried (after any leading \b) and may
// carry "(?C2)" where a repeat over the rest of the segment ends and a
// literal `stop` byte must follow; a failure there settles every start
// before that point. Without this, inputs such as "a-a-a-..." cost time
// quadratic in their length.
struct ScanGuard {
  std::string_view prefix;       // literal the run starts with ("eyJ"), may be empty
  std::string_view first_class;  // bytes the run may start with (after the prefix)
  std::string_view run_class;    // bytes the run consists of
  char stop = 0;                 // byte required at callout 2
};

// Whether the caller has already checked the subject for valid UTF-8 (with
// Regex::check_utf8); a subject scanned by many expressions is checked once.
enum class Subject { kUnchecked, kValidUtf8 };

// What the caller knows about where a match can begin that PCRE2 cannot use
// by itself (in Unicode mode PCRE2 otherwise tries almost every position).
// - kDigitAtWordStart: every match begins with \b and then a (Unicode)
//   digit, so only such places are tried.
// - kRunBeforeAnchor: every match begins inside the run of
//   AnchorRun::run_class bytes that ends right before the anchor (the local
//   part of an address before its '@'), so only such runs are searched.
// - kListed: the caller lists the places worth trying (for_each_match_at),
//   found for several expressions in one pass.
// - kScreenedStarts: match_starts tries only places whose first three
//   characters can begin a match (asked of PCRE2 by partial matching and
//   remembered); for a long alternation that is far cheaper than PCRE2's own
//   first-byte screen. The expression may not look at text before its start.
enum class StartHint { kAny, kDigitAtWordStart, kRunBeforeAnchor, kListed, kScreenedStarts };

// The anchor of kRunBeforeAnchor: a literal, optionally followed by one of
// `followers`. Its first byte may not be a run byte, so runs never overlap.
struct AnchorRun {
  std::string_view run_class;
  std::string_view anchor;
  std::span<const std::string_view> followers;
};

// How long a timed scan of `bytes` of text may run: a second, and 2 s per
// MiB. Ordinary text needs a few milliseconds per MiB.
std::chrono::steady_clock::duration scan_budget(size_t bytes);

// What a timed scan fails with once its time is up.
inline constexpr std::string_view kScanTimeExceeded = "scan time budget exceeded";

// Why a user's expression cannot run in a scrub: PCRE2 refuses it as written
// (`detail` is PCRE2's message with the offset), or it uses a feature no scan
// could keep within its time limit (`detail` says which, in words).
struct UserPatternRefusal {
  bool unsupported = false;
  std::string detail;
};

class Regex {
 public:
  // Compiles `pattern`; the error is PCRE2's message with the offset in the
  // pattern as written.
  static Result<Regex> compile(std::string_view pattern, const ScanGuard* guard = nullptr,
                               StartHint hint = StartHint::kAny, const AnchorRun* run = nullptr);

  // Compiles a user's expression. Refused: what PCRE2 refuses as written;
  // callouts ("(?C1)"), which the time limit needs for itself; \C, which
  // matches one byte and could cut a character in two; (*NO_JIT) or
  // anything else that keeps PCRE2 from compiling it to machine code; and an
  // expression too large for PCRE2 once a callout stands before each of its
  // steps (a group repeated some thousand times). Every scan of the result
  // checks the clock between the steps of a match.
  static std::expected<Regex, UserPatternRefusal> compile_user(std::string_view pattern);

  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;
  ~Regex();

  // Calls `on_match` for every successive non-overlapping match from left to
  // right (after an empty match the scan moves on by one character), the
  // first searched from `from` (a character boundary; what comes before it
  // is still seen by look-behind). Fails when the subject is not valid UTF-8
  // or a search exceeds the backtracking budget; nothing is reported as
  // matched-through in that case.
  template <class F>
  Status for_each_match(std::string_view text, F&& on_match, Subject subject = Subject::kUnchecked,
                        size_t from = 0) const {
    Scan scan(*this, text, subject, {}, false, from);
    return drain(scan, on_match);
  }

  // As for_each_match, giving up at `deadline` if the scan's own budget has
  // not run out before: several scans that answer one question share one
  // limit, which counts what `on_match` does too. A user's expression or a
  // guarded row looks at the clock between the steps of a match as well.
  template <class F>
  Status for_each_match_until(std::string_view text, std::chrono::steady_clock::time_point deadline,
                              F&& on_match, Subject subject = Subject::kUnchecked) const {
    Scan scan(*this, text, subject);
    scan.deadline_ = std::min(scan.deadline_, deadline);
    scan.shared_deadline_ = true;
    return drain(scan, on_match);
  }

  // As for_each_match, for an expression compiled with kListed: a match is
  // looked for only at `starts` (ascending character boundaries), which must
  // include every place where one can begin.
  template <class F>
  Status for_each_match_at(std::string_view text, std::span<const size_t> starts, F&& on_match,
                           Subject subject = Subject::kUnchecked) const {
    Scan scan(*this, text, subject, starts, true);
    return drain(scan, on_match);
  }

  // Every position from `from` on where a match begins, overlapping ones
  // included (the search moves on by one character after each start).
  Result<std::vector<size_t>> match_starts(std::string_view text, Subject subject = Subject::kUnchecked,
                                           size_t from = 0) const;

  // Whether the expression matches anywhere in `text` (same failures).
  Result<bool> search(std::string_view text) const;

  // Fails with the message a scan of `text` would give when it is not valid
  // UTF-8.
  static Status check_utf8(std::string_view text);

  struct Impl;
  // Called by PCRE2 at the guard's callout points.
  static int guard_callout(void* block, void* data);
  // Called by PCRE2 before every step of a user's expression.
  static int user_callout(void* block, void* data);

 private:
  explicit Regex(std::unique_ptr<Impl> impl);

  class Scan {
   public:
    Scan(const Regex& re, std::string_view text, Subject subject = Subject::kUnchecked,
         std::span<const size_t> starts = {}, bool listed = false, size_t from = 0);
    ~Scan();
    Result<bool> next(RegexMatch& out);

   private:
    int search_digit_starts(void* md, void* ctx);
    int search_anchor_runs(void* md, void* ctx);
    int search_listed(void* md, void* ctx);

    const Regex& re_;
    std::string_view text_;
    std::span<const size_t> starts_;
    bool listed_ = false;
    size_t next_start_ = 0;  // index into starts_
    size_t pos_ = 0;
    bool first_ = true;
    void* match_data_ = nullptr;

   public:
    // State of the scan guard's callout, and of a user expression's: starts
    // before skip_until_ are known to fail.
    size_t skip_until_ = 0;
    uint64_t callouts_ = 0;
    std::chrono::steady_clock::time_point deadline_;
    bool timed_out_ = false;
    // Whether the deadline is shared with work outside the scan, which the
    // scan's own steps then do not see.
    bool shared_deadline_ = false;
    // A user expression's attempt under way in the current search: where it
    // began and how far its leading repeat has reached.
    size_t attempt_start_ = 0;
    size_t attempt_reach_ = 0;
    bool attempt_open_ = false;
  };

  // Hands every match the scan finds to `on_match`, stopping at the first
  // failure.
  template <class F>
  static Status drain(Scan& scan, F& on_match) {
    RegexMatch m;
    for (uint32_t matches = 1;; ++matches) {
      ZV_TRY(found, scan.next(m));
      if (!found) return {};
      on_match(m);
      if (scan.shared_deadline_ && matches % 64 == 0 && std::chrono::steady_clock::now() > scan.deadline_)
        return fail(std::string(kScanTimeExceeded));
    }
  }

  std::unique_ptr<Impl> impl_;
};

// `pattern` with every word boundary written out in the form above: each \b
// and \B that PCRE2 itself reads as one (never inside a class, quoted text or
// a comment, in extended mode or not), and the word-start and word-end classes
// [[:<:]] and [[:>:]]. What PCRE2 finds in a text without such a junction is
// unchanged. A pattern PCRE2 refuses comes back as it is. Regex::compile and
// compile_user apply it.
std::string with_script_boundaries(std::string_view pattern);

// Whether a code point belongs to a run of letters or digits of any script:
// a letter, a combining mark or a number (\p{L}, \p{M}, \p{N}); and whether
// it is a decimal digit (\d). Both as the library's Unicode tables say.
bool is_letter_or_digit(char32_t cp);
bool is_decimal_digit(char32_t cp);

}  // namespace zv::services::privacy_filter
