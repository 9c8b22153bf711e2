#include "services/privacy_filter/custom_patterns.h"

#include "state/reze_zadado.h"

namespace zv::services::privacy_filter::custom_patterns {

std::vector<StoredPattern> from_preferences(const Json& privacy_filter) {
  std::vector<StoredPattern> out;
  auto list = privacy_filter.find("customPatterns");
  if (list == privacy_filter.end() || !list->is_array()) return out;
  for (const auto& p : *list) {
    out.push_back({p.value("name", ""), p.value("category", ""), p.value("regexSource", ""), p.value("enabled", false)});
  }
  return out;
}

std::string placeholder_label(const std::string& category) {
  std::string label;
  for (char c : category) label.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  return label;
}

Result<ActivePatterns> compile_enabled(const std::vector<StoredPattern>& stored) {
  ActivePatterns active;
  for (const auto& p : stored) {
    if (!p.enabled) continue;
    auto compiled = Regex::compile(p.source);
    if (!compiled) return fail("custom pattern `" + p.name + "` does not compile: " + compiled.error());
    active.regexes.push_back(std::make_unique<Regex>(std::move(*compiled)));
    active.patterns.push_back({p.name, placeholder_label(p.category), active.regexes.back().get()});
  }
  return active;
}

Result<ActivePatterns> load_enabled(AppHandle& app) {
  auto state = state::reze_zadado::load(app);
  if (!state) return fail("custom patterns unavailable: " + state.error());
  auto prefs = state->preferences.find("privacyFilter");
  if (prefs == state->preferences.end()) return ActivePatterns{};
  return compile_enabled(from_preferences(*prefs));
}

}  // namespace zv::services::privacy_filter::custom_patterns
