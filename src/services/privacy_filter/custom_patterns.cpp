#include "services/privacy_filter/custom_patterns.h"

#include "services/privacy_filter/scan.h"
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

namespace {

size_t char_count(std::string_view text) {
  size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

std::string too_long_text() { return "longer than " + std::to_string(kMaxSourceChars) + " characters"; }

// Long enough that a repeat nested in a repeat, or two repeats over the same
// characters, exceed the backtracking budget; short enough that a sound
// pattern scans every text at once.
constexpr size_t kTrialRun = 2048;

// The characters repeated in the trials: the classes patterns repeat most
// (letters, digits, space, word joiners) and every ASCII literal of the
// pattern itself, alone and in pairs with a letter, since "(\w+\s?)+$"
// only runs away over words and spaces.
std::vector<std::string> trial_texts(std::string_view source) {
  std::string literals;
  for (char c : source) {
    if (c > ' ' && c < 0x7F && literals.find(c) == std::string::npos) literals.push_back(c);
  }
  std::string units = "aA0 _-.@/:,";
  for (char c : literals) {
    if (units.find(c) == std::string::npos) units.push_back(c);
  }
  std::vector<std::string> texts;
  auto add = [&](std::string_view unit) {
    std::string t;
    while (t.size() < kTrialRun) t += unit;
    // A character no repeat takes, so the attempt over the run must fail
    // at its end; then the pattern's own literals, so that a search which
    // first looks for a character the pattern requires ("y" of "(x+x+)+y")
    // finds it and tries the run.
    t += "\x01";
    t += literals;
    texts.push_back(std::move(t));
  };
  for (char c : units) add(std::string(1, c));
  for (char c : units) {
    if (c != 'a') add(std::string("a") + c);
  }
  add("0.");
  add("0-");
  // Every place between a Latin letter and an Arabic or Chinese one is a
  // word boundary, so in these one word holds a boundary at each character.
  add("a\u0628");
  add("a\u6771");
  add("1\u0628");
  return texts;
}

}  // namespace

const char* refusal_code(Refusal why) {
  switch (why) {
    case Refusal::kTooLong:
      return "too_long";
    case Refusal::kDoesNotCompile:
      return "does_not_compile";
    case Refusal::kUnsupported:
      return "unsupported";
    case Refusal::kTooSlow:
      return "too_slow";
  }
  return "does_not_compile";
}

std::expected<void, PatternRefused> check_source(std::string_view source) {
  if (char_count(source) > kMaxSourceChars) return std::unexpected(PatternRefused{Refusal::kTooLong, {}});
  auto compiled = Regex::compile_user(source);
  if (!compiled) {
    const auto& refusal = compiled.error();
    return std::unexpected(
        PatternRefused{refusal.unsupported ? Refusal::kUnsupported : Refusal::kDoesNotCompile, refusal.detail});
  }
  // Each trial text is scanned by the scrub's own step for custom patterns,
  // on its clock, so the check fails where a scrub of that text would, with
  // the scrub's reason. What a scrub does after the scans grows with the
  // text and its matches, a few milliseconds for a trial text: only the
  // scans can decide.
  const auto until = std::chrono::steady_clock::now() + kCheckBudget;
  const std::vector<scrub::CustomPattern> trial = {{"trial", "CUSTOM_OTHER", &*compiled, std::string(source)}};
  const std::string failed = std::string(scrub::kCustomPatternFailed) + trial.front().name + ": ";
  std::vector<scrub::FoundMatch> found;
  for (const auto& text : trial_texts(source)) {
    scan::Utf8Once utf8(text);
    scan::CustomDeadline deadline(until);
    found.clear();
    auto scanned = scan::scan_custom(text, scrub::message_ranges(text), nullptr, 0, 0, trial, utf8, deadline, found);
    if (!scanned) {
      const std::string& why = scanned.error();
      return std::unexpected(
          PatternRefused{Refusal::kTooSlow, why.starts_with(failed) ? why.substr(failed.size()) : why});
    }
  }
  return {};
}

Result<ActivePatterns> compile_enabled(const std::vector<StoredPattern>& stored) {
  ActivePatterns active;
  for (const auto& p : stored) {
    if (!p.enabled) continue;
    const std::string failed = std::string(scrub::kCustomPatternFailed) + p.name + ": ";
    if (char_count(p.source) > kMaxSourceChars) return fail(failed + too_long_text());
    auto compiled = Regex::compile_user(p.source);
    if (!compiled) {
      const auto& refusal = compiled.error();
      return fail(failed + (refusal.unsupported ? "cannot run: " : "does not compile: ") + refusal.detail);
    }
    active.regexes.push_back(std::make_unique<Regex>(std::move(*compiled)));
    active.patterns.push_back({p.name, placeholder_label(p.category), active.regexes.back().get(), p.source});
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
