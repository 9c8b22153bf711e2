#pragma once
// The user's own scrub patterns: kept in the privacy preferences of the state
// file (written by the interface's privacy panel), compiled in the scrubber's
// dialect and run by every outbound scrub after the built-in layers.
#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_handle.h"
#include "base/json.h"
#include "base/result.h"
#include "services/privacy_filter/regex.h"
#include "services/privacy_filter/scrub.h"

namespace zv::services::privacy_filter::custom_patterns {

struct StoredPattern {
  std::string name;
  std::string category;  // custom_secret, custom_identifier or custom_other
  std::string source;
  bool enabled = false;
};

// The patterns of a privacyFilter record in its written form (already
// checked by the state reader); none when it holds no list.
std::vector<StoredPattern> from_preferences(const Json& privacy_filter);

// "[CUSTOM_SECRET_01]": the category upper-cased, so the answer's
// placeholders are restored like the built-in ones.
std::string placeholder_label(const std::string& category);

// The longest pattern source accepted, in characters: far above any pattern
// a person writes, far below the sizes that make the compiled program
// itself the problem.
inline constexpr size_t kMaxSourceChars = 1024;

// Why a pattern cannot run in a scrub: too long; refused by PCRE2 as
// written; using a feature no scan can keep within its time limit (callouts,
// \C, (*NO_JIT), see Regex::compile_user); or too slow on some text.
enum class Refusal { kTooLong, kDoesNotCompile, kUnsupported, kTooSlow };
struct PatternRefused {
  Refusal why;
  std::string detail;  // the compiler's message, the feature in words, or the scan's message; empty for kTooLong
};

// "too_long", "does_not_compile", "unsupported" or "too_slow".
const char* refusal_code(Refusal why);

// The time a check may take over all its trial texts, as long as a scrub's
// scan of a short text may: a pattern that needs more answers too_slow.
inline constexpr auto kCheckBudget = std::chrono::seconds(1);

// Compiles `source` as a scrub compiles it and scans with it as a scrub
// does, within the scrub's limits and one shared time budget, texts that
// make patterns with nested or overlapping repeats backtrack without end
// (runs of the characters such patterns repeat, each ending in one that
// breaks the match, in one script and in Latin letters alternating with
// another script's). A pattern that passes runs in a scrub of ordinary
// text; one that does not would fail every scrub of the text that sets it
// off, and the history keeps that text.
std::expected<void, PatternRefused> check_source(std::string_view source);

// The enabled patterns, compiled. The scrub list points into `regexes`,
// which is never changed after it is built.
struct ActivePatterns {
  std::vector<std::unique_ptr<Regex>> regexes;
  std::vector<scrub::CustomPattern> patterns;
};

// Fails, naming the pattern, when an enabled one is too long, does not
// compile or uses a feature no scan can time: a scrub without a pattern the
// user relies on would let its matches out.
Result<ActivePatterns> compile_enabled(const std::vector<StoredPattern>& stored);

// The enabled patterns of the saved state (none before a state is saved).
Result<ActivePatterns> load_enabled(AppHandle& app);

}  // namespace zv::services::privacy_filter::custom_patterns
