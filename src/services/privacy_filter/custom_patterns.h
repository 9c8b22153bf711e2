#pragma once
// The user's own scrub patterns: kept in the privacy preferences of the state
// file (written by the interface's privacy panel), compiled in the scrubber's
// dialect and run by every outbound scrub after the built-in layers.
#include <memory>
#include <string>
#include <vector>

#include "lib/app_handle.h"
#include "lib/json.h"
#include "lib/result.h"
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

// The enabled patterns, compiled. The scrub list points into `regexes`,
// which is never changed after it is built.
struct ActivePatterns {
  std::vector<std::unique_ptr<Regex>> regexes;
  std::vector<scrub::CustomPattern> patterns;
};

// Fails, naming the pattern, when an enabled one does not compile: a scrub
// without a pattern the user relies on would let its matches out.
Result<ActivePatterns> compile_enabled(const std::vector<StoredPattern>& stored);

// The enabled patterns of the saved state (none before a state is saved).
Result<ActivePatterns> load_enabled(AppHandle& app);

}  // namespace zv::services::privacy_filter::custom_patterns
