// A user's own expression: accepted exactly when PCRE2 accepts it as written
// (less the features no scan can time), meaning what it says written, and
// bounded in time and linear where scripts alternate.
#include <gtest/gtest.h>
#include <pcre2.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "fakes/pcre2_meter.h"
#include "services/privacy_filter/custom_patterns.h"
#include "services/privacy_filter/regex.h"
#include "services/privacy_filter/scrub.h"

namespace zv::services::privacy_filter {
namespace {

using namespace std::chrono_literals;

std::string repeat(std::string_view unit, size_t count) {
  std::string out;
  out.reserve(unit.size() * count);
  for (size_t i = 0; i < count; ++i) out += unit;
  return out;
}

// PCRE2's own answer for the pattern as written, with the options a scrub
// compiles with: empty when it accepts it, else its message and offset.
std::string pcre2_refusal(const std::string& pattern) {
  pcre2_compile_context* cctx = pcre2_compile_context_create(nullptr);
  pcre2_set_newline(cctx, PCRE2_NEWLINE_LF);
  int err = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   PCRE2_UTF | PCRE2_UCP, &err, &offset, cctx);
  pcre2_compile_context_free(cctx);
  if (code) {
    pcre2_code_free(code);
    return {};
  }
  PCRE2_UCHAR message[256];
  int n = pcre2_get_error_message(err, message, sizeof message);
  return std::string(reinterpret_cast<const char*>(message), static_cast<size_t>(n)) + " at offset " +
         std::to_string(offset);
}

std::vector<std::string> matches(const Regex& re, std::string_view text) {
  std::vector<std::string> found;
  auto scanned =
      re.for_each_match(text, [&](const RegexMatch& m) { found.emplace_back(text.substr(m.start, m.end - m.start)); });
  EXPECT_TRUE(scanned) << scanned.error();
  return found;
}

TEST(UserPatterns, AcceptedExactlyWhenPcre2AcceptsThemAsWritten) {
  // Boundaries and their look-alikes in every place the rewrite must tell
  // apart, quantified or not, in extended mode or not.
  const std::vector<std::string> atoms = {
      R"(\b)", R"(\B)", R"([\b])", R"(\Q\b\E)", R"(\Qa[\E)", R"((?#[\b))", R"([[:<:]])", R"([[:>:]])",
      R"((?<=\b))", R"((?:\b))", R"(x)", R"(\c\b)", R"((?x) \b # [)" "\n", R"((?x:\b[)#]))",
  };
  const std::vector<std::string> quantifiers = {"", "*", "+", "?", "{2}", "{,3}", "{2,}", "+?"};
  const std::vector<std::pair<std::string, std::string>> contexts = {
      {"", ""}, {"(", ")"}, {"((a[", "]"}, {"a", "b"}, {"(?=", ")"}, {"(?x)", " # ["}, {"[", "]"}};
  size_t accepted = 0;
  size_t refused = 0;
  for (const auto& atom : atoms) {
    for (const auto& quantifier : quantifiers) {
      for (const auto& [before, after] : contexts) {
        const std::string pattern = before + atom + quantifier + after;
        const std::string expected = pcre2_refusal(pattern);
        auto compiled = Regex::compile_user(pattern);
        if (expected.empty()) {
          ++accepted;
          EXPECT_TRUE(compiled) << pattern << ": " << compiled.error().detail;
        } else {
          ++refused;
          ASSERT_FALSE(compiled) << pattern << " (PCRE2: " << expected << ")";
          EXPECT_FALSE(compiled.error().unsupported) << pattern;
          EXPECT_EQ(compiled.error().detail, expected) << pattern;
        }
      }
    }
  }
  // The table holds both kinds in numbers.
  EXPECT_GT(accepted, 100u);
  EXPECT_GT(refused, 100u);
}

TEST(UserPatterns, FeaturesNoScanCanTimeAreRefusedInWords) {
  struct Case {
    std::string source;
    std::string words;  // empty: accepted
  } cases[] = {
      {R"((?C1)\w+\S+\A)", "callouts such as (?C1) are not supported"},
      {R"(a(?C"note")b)", "callouts such as (?C1) are not supported"},
      {R"(.+?\w+\R\Cb)", "\\C is not supported: it matches a single byte and could cut a character in two"},
      {R"((*NO_JIT)\S+\w++x)", "(*NO_JIT) is not supported"},
      // Start-of-pattern settings that only lower a limit or change what a
      // line break is run as written.
      {R"((*LIMIT_MATCH=1000)(*LIMIT_DEPTH=10)(*LIMIT_HEAP=10)a+b)", ""},
      {R"((*UTF)(*UCP)(*CRLF)(*NO_START_OPT)(*NO_AUTO_POSSESS)(*NO_DOTSTAR_ANCHOR)^a.*b$)", ""},
      // A condition that is an assertion keeps PCRE2 from machine code with
      // the callouts; its interpreter runs it, timed the same way.
      {R"((?(?=a)ab|c))", ""},
      // Many boundaries fit; a group repeated thousands of times does not,
      // once a callout stands before each step.
      {R"((?:\b\w+\b\s*){1,100})", ""},
      {R"((?:\ba\b){1,500})", ""},
      {R"((?:ab){1,3000})", "it is too large to run with a look at the clock between its steps"},
  };
  for (const auto& c : cases) {
    auto compiled = Regex::compile_user(c.source);
    if (c.words.empty()) {
      ASSERT_TRUE(compiled) << c.source << ": " << compiled.error().detail;
      continue;
    }
    ASSERT_TRUE(pcre2_refusal(c.source).empty()) << c.source;
    ASSERT_FALSE(compiled) << c.source;
    EXPECT_TRUE(compiled.error().unsupported) << c.source;
    EXPECT_EQ(compiled.error().detail.rfind(c.words, 0), 0u) << c.source << ": " << compiled.error().detail;
  }
  auto interpreted = Regex::compile_user(R"((?(?=a)ab|c))");
  EXPECT_EQ(matches(*interpreted, "ab c a"), (std::vector<std::string>{"ab", "c"}));
  auto limited = Regex::compile_user(R"((*LIMIT_MATCH=1000)(?:a|a)+[cd])");
  auto over = limited->for_each_match(repeat("a", 200), [](const RegexMatch&) {});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "backtracking limit exceeded");
}

// Each kind of expression that runs away outside PCRE2's compiled code or
// past its per-start limit answers, at the check and in a scan of a long
// text, within its time budget: a bound here that only a hang would miss.
TEST(UserPatterns, EveryScanAndCheckAnswersWithinItsBudget) {
  const std::vector<std::string> runaways = {
      R"(\w+\S+\A)",           R"(.+?\w+\Rb)",           R"(\S+\w++x)",
      R"(\w+\S++[xy])",        R"((?:a(?=a*+$))+[xy])",  R"((a+)+$)",
      R"((?(?=a)(a|a)+$|b))",  R"(\b(?:\w|-)+\B)",       R"((?:(?=\w*+!)\w)+x)",
  };
  const std::vector<std::string> texts = {repeat("a", 1 << 17), repeat("a\u0628", 1 << 16)};
  for (const auto& source : runaways) {
    SCOPED_TRACE(source);
    auto begin = std::chrono::steady_clock::now();
    auto checked = custom_patterns::check_source(source);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 60s);
    if (!checked) {
      EXPECT_EQ(checked.error().why, custom_patterns::Refusal::kTooSlow) << checked.error().detail;
    }
    auto re = Regex::compile_user(source);
    ASSERT_TRUE(re) << re.error().detail;
    for (const auto& text : texts) {
      begin = std::chrono::steady_clock::now();
      auto scanned = re->for_each_match(text, [](const RegexMatch&) {});
      EXPECT_LT(std::chrono::steady_clock::now() - begin, 60s);
      if (!scanned) {
        EXPECT_TRUE(scanned.error() == "scan time budget exceeded" || scanned.error() == "backtracking limit exceeded")
            << scanned.error();
      }
    }
  }
}

// Ordinary prose: words of a few thousand kinds, some far more common than
// others, with numbers and punctuation; the same for every run.
std::string prose(size_t size) {
  std::mt19937 rng(7);
  const std::string_view syllables[] = {"ka", "ri", "no", "ber", "sen", "tal", "vik", "mo", "lund", "e",
                                        "str", "and", "ol", "fjord", "ut", "hei", "gar", "lin", "da", "sk"};
  std::vector<std::string> words(4000);
  for (auto& w : words)
    for (size_t n = 1 + rng() % 4; n-- > 0;) w += syllables[rng() % std::size(syllables)];
  std::string out;
  out.reserve(size + 64);
  while (out.size() < size) {
    double u = std::uniform_real_distribution<double>(0, 1)(rng);
    out += words[static_cast<size_t>(u * u * u * static_cast<double>(words.size()))];
    uint32_t r = rng() % 16;
    out += r == 0 ? ". " : r == 1 ? ", " : r == 2 ? " " + std::to_string(rng() % 100000) + " " : " ";
  }
  out.resize(size);
  return out;
}

double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// A pattern that finds a value in every word costs a scrub far more after
// its scan than in it (numbering, merging and replacing some hundred
// thousand values), and a scan of many short messages never reaches its
// own look at the clock. All of it counts against the one deadline: set
// early in the scan or late in what follows, the scrub answers complete or
// too slow, a few steps past it. Measured on this thread's processor time,
// which never runs ahead of the clock the deadline reads: a busy machine
// only makes the bound looser.
TEST(UserPatterns, AScrubWithThemEndsByItsDeadlineAllItsWorkIncluded) {
  struct Case {
    const char* what;
    std::vector<std::string> sources;
    size_t messages;
  } cases[] = {
      {"a value in every word", {R"(\w+)"}, 1},
      {"a look ahead and a back reference in every word", {R"((?=(\w+))\1\b)"}, 1},
      {"every word, in a thousand messages", {R"(\w+)"}, 1000},
      {"two patterns share one deadline", {R"(\d+)", R"(\w+)"}, 1},
  };
  const std::string text = prose(1 << 20);
  const std::vector<std::string> layers = {"global"};
  // The first scrub of a run sets up the built-in rows; none is timed.
  ASSERT_TRUE(scrub::scrub_with_layers(text, layers));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string joined;
    const size_t piece = text.size() / c.messages;
    for (size_t i = 0; i < c.messages; ++i) {
      if (i > 0) joined += kScrubDelimiter;
      joined += text.substr(i * piece, piece);
    }
    std::vector<std::unique_ptr<Regex>> regexes;
    std::vector<scrub::CustomPattern> custom;
    for (const auto& source : c.sources) {
      auto re = Regex::compile_user(source);
      ASSERT_TRUE(re) << re.error().detail;
      regexes.push_back(std::make_unique<Regex>(std::move(*re)));
      custom.push_back({"p" + std::to_string(custom.size()), "CUSTOM_OTHER", regexes.back().get(), source});
    }
    // Named: the pattern whose scan ran out of time, or after the scans the
    // one that found the most.
    auto is_too_slow = [&](const std::string& error) {
      return std::any_of(custom.begin(), custom.end(), [&](const scrub::CustomPattern& p) {
        return error == std::string(scrub::kCustomPatternFailed) + p.name + ": " + std::string(kScanTimeExceeded);
      });
    };
    // The whole scrub, within its own budget (seconds), as it runs here now.
    double begin = thread_cpu_seconds();
    auto whole = scrub::scrub_with_layers(joined, layers, custom);
    const double whole_cpu = thread_cpu_seconds() - begin;
    if (whole) {
      EXPECT_GT(whole->redaction_log.size(), 100'000u);
    } else {
      EXPECT_TRUE(is_too_slow(whole.error())) << whole.error();
    }
    for (double part : {0.1, 0.5}) {
      SCOPED_TRACE(part);
      const auto allowed = std::chrono::duration<double>(whole_cpu * part);
      begin = thread_cpu_seconds();
      auto r = scrub::scrub_with_layers(joined, layers, custom, {}, nullptr, {},
                                        std::chrono::steady_clock::now() +
                                            std::chrono::duration_cast<std::chrono::steady_clock::duration>(allowed));
      const double used = thread_cpu_seconds() - begin;
      if (!r) {
        EXPECT_TRUE(is_too_slow(r.error())) << r.error();
      }
      // The longest single step (sorting the matches, hashing the texts)
      // costs a few hundredths of the whole.
      EXPECT_LE(used, allowed.count() + 0.25 * whole_cpu + 0.02) << "of " << whole_cpu << " s";
    }
  }
}

// What the written-out boundaries mean: a boundary PCRE2 reads as one
// stands where scripts meet too, wherever it is written; a look-alike stays
// what it is.
TEST(UserPatterns, BoundariesMeanWhatTheySayWritten) {
  struct Case {
    std::string source;
    std::string text;
    std::vector<std::string> found;
  } cases[] = {
      {"(?x)\\bfoo\\b # note [\n| \\bbar\\b # ]", "東京bar東京 foo", {"bar", "foo"}},
      {"(?x)\\bfoo\\b # \\Q\n| \\bbar\\b", "東京bar東京", {"bar"}},
      {"(?xx)\\bbar\\b # [", "東bar東", {"bar"}},
      {"(?x:\\bbar\\b # [\n)|\\bbaz\\b", "東bar東baz東", {"bar", "baz"}},
      {"(?#[)\\bbar\\b", "東bar東", {"bar"}},
      {"(?#\\Q)\\bbar\\b", "東bar東", {"bar"}},
      {"(*CR)(?x)\\bfoo # [\r|\\bbar\\b", "東bar東", {"bar"}},
      {"(?x)\\bfoo # [\r|\\bbar\\b", "東bar東", {}},
      {R"([[:<:]]bar[[:>:]])", "東bar東", {"bar"}},
      {R"(\Bar\B)", "東bar東 xbarx", {"ar"}},
      {R"(\Q\b\Ebar)", "東\\bbar", {"\\bbar"}},
      {R"([\b]bar)", "東\bbar", {"\bbar"}},
      {R"(\c\b)", "\x1c" "b", {"\x1c" "b"}},
      {R"((?<=\b)bar)", "東bar", {"bar"}},
      {R"((?(?=\b)bar|baz))", "東bar", {"bar"}},
  };
  for (const auto& c : cases) {
    auto re = Regex::compile_user(c.source);
    ASSERT_TRUE(re) << c.source << ": " << re.error().detail;
    EXPECT_EQ(matches(*re, c.text), c.found) << c.source;
  }
}

// A user's expression asks a callout where the built-in rows write out
// lookarounds, and skips the starts a failed attempt has settled: what it
// finds is what the same expression compiled as a built-in row finds, tried
// at every start.
TEST(UserPatterns, FindTheSameAsTheWrittenOutForm) {
  const std::vector<std::string> sources = {
      // Boundaries alone, and beside one character.
      R"(\b)", R"(\B)", R"(\b.)", R"(.\b)", R"(\B.)", R"(.\B)", R"([[:<:]]\w)", R"(\w[[:>:]])",
      // Expressions whose leading repeat settles starts.
      R"(\b\w+\B)", R"(\w+\S+[xy])", R"(\d+x)", R"([a-z]+?c)", R"(\w{2,}\b)", R"(.*?foo)", R"(\b\w+(?<=b))",
      R"(\w+(.)\1)", R"(^\w*+\d)", R"((?m)^\w+$)", R"(\B\p{L}+\b)", R"(\b[^\s,]+,)", R"(a+b)",
      R"((?i)\bK\w*?\d)", R"(\w*(?=b))", R"(\w+x|b)",
  };
  const std::vector<std::string> texts = {
      "abc abd xay 12x 3 4x", "a\u0628ca\u0628b\u6771\u4eacfoo bar", "aab ab b", "aa11 bb22 c3",
      "word,other, last", "kk9 K1 \u6771k2", "line\nfoo\n\u6771\u4eac\nab", repeat("a\u0628", 50) + "bb",
      // Marks of the inherited script belong to their letter; another
      // script's mark, the long vowel mark and the tatweel (common letters),
      // Arabic-Indic digits and Cyrillic stand apart from Latin.
      "e\u0301x a\u0902b \u30fcab\u30fc a\u0640b \u0663\u0628 \u0663a a\u0431b \u00e9\u6771 x\u00e9",
  };
  auto spans = [](const Regex& re, std::string_view text) {
    std::vector<std::pair<size_t, size_t>> found;
    auto scanned = re.for_each_match(text, [&](const RegexMatch& m) { found.emplace_back(m.start, m.end); });
    EXPECT_TRUE(scanned) << scanned.error();
    return found;
  };
  for (const auto& source : sources) {
    auto user = Regex::compile_user(source);
    auto written_out = Regex::compile(source);
    ASSERT_TRUE(user && written_out) << source;
    for (const auto& text : texts) EXPECT_EQ(spans(*user, text), spans(*written_out, text)) << source << " on " << text;
  }
}

// Steps counted, not time: the work of a scan where Latin letters and
// Arabic ones alternate grows as the text does, and stays within a small
// factor of the same expression's work on Latin prose of the same length.
TEST(UserPatterns, MixedScriptsCostGrowsLinearly) {
  auto steps = [](const Regex& re, const std::string& text) {
    zv::testing::Pcre2Meter meter(UINT32_MAX, UINT64_MAX);
    auto scanned = re.for_each_match(text, [](const RegexMatch&) {});
    EXPECT_TRUE(scanned) << scanned.error();
    return meter.callouts();
  };
  const std::string prose = "lorem ipsum dolor sit amet ";
  for (const char* source : {R"(\b\w+\B)", R"((?:\b\w)+\b)", R"(\b\w+\b)", R"(\w+\B)", R"(\B\w+\b)"}) {
    SCOPED_TRACE(source);
    auto re = Regex::compile_user(source);
    ASSERT_TRUE(re) << re.error().detail;
    const uint64_t mixed = steps(*re, repeat("a\u0628", 8000));
    const uint64_t mixed_twice = steps(*re, repeat("a\u0628", 16000));
    const uint64_t latin = steps(*re, repeat(prose, 16000 / prose.size()));
    EXPECT_LE(mixed_twice, 2 * mixed + 64);
    EXPECT_LE(mixed, 8 * latin + 64);
  }
  // And a million characters answer, in one match where every letter is a
  // word of its own.
  auto words = Regex::compile_user(R"((?:\b\w)+\b)");
  const std::string million = repeat("a\u0628", 500'000);
  EXPECT_EQ(matches(*words, million).size(), 1u);
  auto inner = Regex::compile_user(R"(\b\w+\B)");
  EXPECT_TRUE(matches(*inner, million).empty());
}

}  // namespace
}  // namespace zv::services::privacy_filter
