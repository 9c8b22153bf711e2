// What a chat carries from turn to turn: every value a turn replaced that
// identifies something on its own is replaced wherever it stands whole
// later, and text shaped like a placeholder the filter did not mint never
// stands for a value.
#include <gtest/gtest.h>

#include <set>

#include "services/privacy_filter/literals.h"
#include "services/privacy_filter/patterns.h"
#include "services/privacy_filter/scrub.h"

namespace zv::services::privacy_filter::scrub {
namespace {

using V = std::vector<std::string>;

const V kAllLayers{"global", "country:AE", "country:SG", "country:TH", "country:NO"};

ScrubResult run(std::string_view text, const RoundtripMap* base = nullptr, const std::vector<bool>& written = {},
                const V& layers = kAllLayers) {
  auto r = scrub_with_layers(text, layers, {}, {}, base, written);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
  return r ? std::move(*r) : ScrubResult{};
}

std::string joined(const V& messages) {
  std::string out;
  for (size_t i = 0; i < messages.size(); ++i) {
    if (i > 0) out += kScrubDelimiter;
    out += messages[i];
  }
  return out;
}

// One text per row in which the row finds `value`.
struct RowSample {
  const char* row;
  std::string text;
  std::string value;
};

const std::vector<RowSample>& row_samples() {
  static const std::vector<RowSample> samples = {
      {"PRIVATE_KEY_BLOCK", "x\n-----BEGIN RSA PRIVATE KEY-----\nMIIB\nAA==\n-----END RSA PRIVATE KEY-----\ny",
       "-----BEGIN RSA PRIVATE KEY-----\nMIIB\nAA==\n-----END RSA PRIVATE KEY-----"},
      {"ANTHROPIC_API_KEY", "key sk-ant-api03_Ab3dEf6hIj9lMn2pQr5t end", "sk-ant-api03_Ab3dEf6hIj9lMn2pQr5t"},
      {"OPENAI_API_KEY", "use sk-Ab3dEf6hIj9lMn2pQr5t now", "sk-Ab3dEf6hIj9lMn2pQr5t"},
      {"GITHUB_TOKEN", "ghp_Ab3dEf6hIj9lMn2pQr5t0123456789abcdef", "ghp_Ab3dEf6hIj9lMn2pQr5t0123456789abcdef"},
      {"AWS_ACCESS_KEY_ID", "id AKIAABCDEFGHIJKLMNOP", "AKIAABCDEFGHIJKLMNOP"},
      {"JWT_TOKEN", "Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.sig_nat-ure",
       "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.sig_nat-ure"},
      {"URL_WITH_CREDS", "see https://user:p%40ss@example.com/x now", "https://user:p%40ss@example.com/x"},
      {"GENERIC_API_KEY", "Please keep my api_key=QWERTYUIOPASDFGH5678 safe", "QWERTYUIOPASDFGH5678"},
      {"AWS_SECRET_ACCESS_KEY", "aws_secret_access_key = " + std::string(40, 'K'), std::string(40, 'K')},
      {"AWS_ACCOUNT_ID", "Account ID: 123456789012", "123456789012"},
      {"ENV_VAR_VALUE", "API_TOKEN = s3cr3tvalue", "s3cr3tvalue"},
      {"IPV4_PRIVATE", "host 192.168.1.20", "192.168.1.20"},
      {"IPV4_PUBLIC", "dns 8.8.8.8", "8.8.8.8"},
      {"HOSTNAME_INTERNAL", "ssh db01.internal", "db01.internal"},
      {"REPO_PATH_ABSOLUTE", "open /home/alice/project/x.py", "/home/alice/project/x.py"},
      {"MAC_ADDRESS", "mac 00:1A:2b:3C:4d:5E", "00:1A:2b:3C:4d:5E"},
      {"IBAN", "IBAN DE89370400440532013000", "DE89370400440532013000"},
      {"PASSPORT_GENERIC", "Passport No. X1234567", "X1234567"},
      {"SSN_US", "SSN 123-45-6789", "123-45-6789"},
      {"AE_EMIRATES_ID", "Emirates ID: 784-1987-1234567-1", "784-1987-1234567-1"},
      {"AE_PHONE_LOCAL", "Mobile: 050 123 4567", "050 123 4567"},
      {"AE_PHONE_FIXED_WORKPLACE", "Office phone: 04 123 4567", "04 123 4567"},
      {"AE_TRN", "TRN: 100123456700003", "100123456700003"},
      {"AE_TIN", "TIN: 1001234567", "1001234567"},
      {"SG_NRIC_FIN", "NRIC: S1234567D", "S1234567D"},
      {"SG_UEN", "UEN: 201912345K", "201912345K"},
      {"SG_PHONE_LOCAL", "Phone: 6123 4567", "6123 4567"},
      {"SG_HEALTH_HRN", "HRN: AB12-345678", "AB12-345678"},
      {"TH_TAX_ID_WITH_SUFFIX", "Tax ID No. 110170020367100", "110170020367100"},
      {"TH_TAX_ID", "Tax ID: 0105536000315", "0105536000315"},
      {"TH_NATIONAL_ID", "Citizen ID: 1-1017-00203-67-1", "1-1017-00203-67-1"},
      {"TH_PHONE_LOCAL", "โทร 081-234-5678", "081-234-5678"},
      {"TH_HEALTH_HRN", "HRN: TH-2024-00123", "TH-2024-00123"},
      {"CREDIT_CARD", "card 4111 1111 1111 1111", "4111 1111 1111 1111"},
      {"EMAIL", "mail alice.b+x@example.co.uk now", "alice.b+x@example.co.uk"},
      {"PHONE_E164", "call +47 2222 3333", "+47 2222 3333"},
      {"NO_NATIONAL_IDENTITY_NUMBER", "Fødselsnummer: 01019912345", "01019912345"},
      {"NO_ORGANIZATION_NUMBER", "Org.nr: 123 456 785", "123 456 785"},
      {"NO_PHONE_LOCAL", "Telefon: 22 22 33 33", "22 22 33 33"},
      {"NO_BANK_ACCOUNT", "Kontonummer: 1234.56.78903", "1234.56.78903"},
  };
  return samples;
}

std::string_view layer_of(std::string_view row) {
  for (const auto& p : patterns::patterns())
    if (p.name == row) return p.layer;
  return "global";
}

// Turn 1 replaces a value its row finds; in turn 2 the value appears bare
// (restored into the answer, quoted without its label, as an address's
// first part): it never leaves, on every row, and where nothing else could
// be read as part of it, it leaves as the same placeholder. The rows whose
// match needs its context would miss it there on their own.
TEST(CarriedValues, EveryRowsValueIsReplacedBareInALaterTurn) {
  std::set<std::string> rows;
  std::set<std::string> need_context;
  for (const auto& s : row_samples()) {
    SCOPED_TRACE(s.row);
    rows.insert(s.row);
    const V layers{"global", std::string(layer_of(s.row))};
    ScrubResult first = run(s.text, nullptr, {}, layers);
    std::string placeholder;
    for (const auto& [key, value] : first.roundtrip_map)
      if (value == s.value) placeholder = key;
    ASSERT_EQ(placeholder, make_placeholder(s.row, 1)) << "turn 1 finds the value with its row";

    for (const std::string& bare : {"Echo: " + s.value + " .", s.value, "x-" + s.value + "@example.com", "(" + s.value + ")"}) {
      if (run(bare, nullptr, {}, layers).clean_text.find(s.value) != std::string::npos) need_context.insert(s.row);
      // The conversation of turn 2: turn 1's message, its answer restored,
      // the new message quoting the value.
      ScrubResult second = run(joined({s.text, bare, "Thanks, anything else? " + bare}), &first.roundtrip_map, {}, layers);
      EXPECT_EQ(second.clean_text.find(s.value), std::string::npos) << second.clean_text;
      EXPECT_EQ(reverse_substitute(second.clean_text, second.roundtrip_map).revealed_text,
                joined({s.text, bare, "Thanks, anything else? " + bare}));
      auto pieces = message_ranges(second.clean_text);
      ASSERT_EQ(pieces.size(), 3u);
      // A pattern may read a letter or a bracket beside it as part of a
      // longer value, which then leaves whole under a placeholder of its own.
      if (bare.starts_with("x") || bare.starts_with("(")) continue;
      for (size_t i = 1; i < 3; ++i)
        EXPECT_NE(second.clean_text.substr(pieces[i].first, pieces[i].second - pieces[i].first).find(placeholder),
                  std::string::npos)
            << "message " << i << " of " << second.clean_text;
    }
  }
  EXPECT_EQ(rows.size(), patterns::kPatternCount);
  for (const char* row : {"GENERIC_API_KEY", "AWS_SECRET_ACCESS_KEY", "AWS_ACCOUNT_ID", "ENV_VAR_VALUE",
                          "PASSPORT_GENERIC", "AE_TIN", "SG_UEN", "NO_PHONE_LOCAL"})
    EXPECT_TRUE(need_context.contains(row)) << row << " finds its bare value without help";
}

// Which of overlapping findings leaves: a value the chat knows wins over a
// pattern's match that only shares part of it; a pattern's longer value
// that holds it whole is replaced whole (so neither leaks); a known value
// found by another row keeps its own placeholder; the longest known value
// wins where two begin.
TEST(CarriedValues, KnownValuesAndPatternsShareOutOverlaps) {
  struct Case {
    const char* name;
    RoundtripMap base;
    std::string text;
    std::string clean;
  } cases[] = {
      {"a pattern's longer value holds the known one", {{"[NO_PHONE_LOCAL_01]", "37040044"}},
       "IBAN DE89370400440532013000 and 37040044", "IBAN [IBAN_01] and [NO_PHONE_LOCAL_01]"},
      {"the same value under another row keeps its placeholder", {{"[GENERIC_API_KEY_01]", "alice@example.com"}},
       "mail alice@example.com", "mail [GENERIC_API_KEY_01]"},
      {"the longest known value wins", {{"[A_01]", "abcd"}, {"[B_01]", "abcd-ef"}}, "(abcd-ef) abcd-",
       "([B_01]) [A_01]-"},
      {"a new value counts on from the chat's", {{"[EMAIL_01]", "a@x.io"}}, "a@x.io b@x.io", "[EMAIL_01] [EMAIL_02]"},
  };
  for (const auto& c : cases) {
    ScrubResult r = run(c.text, &c.base);
    EXPECT_EQ(r.clean_text, c.clean) << c.name;
    EXPECT_EQ(reverse_substitute(r.clean_text, r.roundtrip_map).revealed_text, c.text) << c.name;
  }
}

// Text shaped like a placeholder that the filter did not mint in this chat
// leaves as a placeholder of its own and comes back as it was written; in a
// text a model wrote from the chat's placeholders (a plan) those the chat
// minted stand for their values, and any other is quoted.
TEST(CarriedValues, PlaceholderShapedTextNeverStandsForAValue) {
  const RoundtripMap chat{{"[EMAIL_01]", "me@home.io"}, {"[EMAIL_02]", "you@home.io"}};
  struct Case {
    const char* name;
    const RoundtripMap* base;
    V texts;
    std::vector<bool> written;
    V clean;
    V restored;  // the clean texts restored: each as written, minted ones as their values
  } cases[] = {
      {"the user's text", nullptr, {"is [EMAIL_01] mine? me@home.io"}, {},
       {"is [QUOTED_PLACEHOLDER_01] mine? [EMAIL_01]"}, {"is [EMAIL_01] mine? me@home.io"}},
      {"a search result beside the user's address", &chat, {"contact [EMAIL_01] or me@home.io"}, {},
       {"contact [QUOTED_PLACEHOLDER_01] or [EMAIL_01]"}, {"contact [EMAIL_01] or me@home.io"}},
      {"a plan: the chat's own stand, another is quoted beside a new address numbered like it",
       &chat,
       {"reply to [EMAIL_01], not [EMAIL_03] or new@x.io", "persona says [EMAIL_02]"},
       {true, false},
       {"reply to [EMAIL_01], not [QUOTED_PLACEHOLDER_02] or [EMAIL_03]", "persona says [QUOTED_PLACEHOLDER_01]"},
       {"reply to me@home.io, not [EMAIL_03] or new@x.io", "persona says [EMAIL_02]"}},
      {"a quoted placeholder's own shape is quoted again", nullptr, {"[QUOTED_PLACEHOLDER_01] [QUOTED_PLACEHOLDER_01]"},
       {}, {"[QUOTED_PLACEHOLDER_01] [QUOTED_PLACEHOLDER_01]"}, {"[QUOTED_PLACEHOLDER_01] [QUOTED_PLACEHOLDER_01]"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScrubResult r = run(joined(c.texts), c.base, c.written);
    EXPECT_EQ(r.clean_text, joined(c.clean));
    EXPECT_EQ(reverse_substitute(r.clean_text, r.roundtrip_map).revealed_text, joined(c.restored));
    // No placeholder names two texts.
    std::set<std::string> values;
    for (const auto& [key, value] : r.roundtrip_map) EXPECT_TRUE(values.insert(value).second) << value;
  }
  // A quoted text keeps its placeholder in the chat's later turns, and the
  // next one of its shape counts on.
  ScrubResult first = run("see [EMAIL_01]");
  ScrubResult later = run(joined({"see [EMAIL_01]", "and [PHONE_E164_04]"}), &first.roundtrip_map);
  EXPECT_EQ(later.clean_text, joined({"see [QUOTED_PLACEHOLDER_01]", "and [QUOTED_PLACEHOLDER_02]"}));
}

using Hits = std::vector<std::pair<std::string, uint32_t>>;

Hits hits(const LiteralSet& set, std::string_view text) {
  Hits got;
  for (const auto& f : set.find(text)) got.emplace_back(std::string(text.substr(f.start, f.length)), f.text);
  return got;
}

TEST(CarriedValues, LiteralSetFindsLeftmostLongestWholeOccurrences) {
  LiteralSet set({"he", "she", "his", "hers", "", "she"});
  EXPECT_EQ(hits(set, "ushers ahishe she-hers his, he"), (Hits{{"she", 1}, {"hers", 3}, {"his", 2}, {"he", 0}}));
  EXPECT_TRUE(LiteralSet({}).find("anything").empty());
  // The longest text that stands whole where several begin.
  EXPECT_EQ(hits(LiteralSet({"key-1", "key-1-ab"}), "key-1-abc key-1-ab."), (Hits{{"key-1", 0}, {"key-1-ab", 1}}));
  // A text that stands whole only after another that does not: "foo-bar"
  // begins inside a word, its "bar" after a dash.
  EXPECT_EQ(hits(LiteralSet({"foo-bar", "bar"}), "xfoo-bar"), (Hits{{"bar", 1}}));
  // Quadratic-looking input stays one pass: many overlapping candidates, all
  // whole, and none at all inside one long word.
  std::string words;
  for (int i = 0; i < (1 << 19); ++i) words += i == 0 ? "a" : "-a";
  std::string run_of = words.substr(0, 299);  // 150 of them
  EXPECT_EQ(LiteralSet({run_of, "a"}).find(words).size(), (1u << 19) / 150 + (1u << 19) % 150);
  EXPECT_TRUE(LiteralSet({std::string(300, 'a'), "a"}).find(std::string(1 << 20, 'a')).empty());
}

// Two turns of one chat: `earlier` replaced values with their labels, then
// `later` comes (in the conversation after it); what `later` leaves as.
std::string later_turn(const std::string& earlier, const std::string& later, const V& layers = kAllLayers) {
  ScrubResult first = run(earlier, nullptr, {}, layers);
  EXPECT_FALSE(first.roundtrip_map.empty()) << earlier;
  ScrubResult second = run(joined({earlier, later}), &first.roundtrip_map, {}, layers);
  EXPECT_EQ(reverse_substitute(second.clean_text, second.roundtrip_map).revealed_text, joined({earlier, later}));
  auto pieces = message_ranges(second.clean_text);
  EXPECT_EQ(pieces.size(), 2u);
  return pieces.size() == 2 ? second.clean_text.substr(pieces[1].first) : "";
}

// A value the chat caught before is replaced only where it stands whole, and
// one too short or too common to identify anything is not carried bare at
// all: the user's words and numbers reach the provider as typed.
TEST(CarriedValues, ReplacedOnlyWhereTheyStandWhole) {
  struct Case {
    const char* name;
    std::string earlier;
    std::string later;
    std::string leaves;  // empty: as typed
  } cases[] = {
      {"short values from an .env", "Here is my .env:\nDEBUG=1\nPORT=8080\nLANG=en\nMODE=on",
       "I have 10 servers, 12 users and 1 admin; when can we open the station on Monday at 11:15? (end)", ""},
      {"a common word", "USE_TLS=true", "This is construed as untrue; TRUE, True or true?", ""},
      {"one letter", "A_FLAG=a", "What is a good name for a cat and a dog?", ""},
      {"a passport number inside a longer one", "Passport No. AB123456", "AB1234567 is not AB123456.",
       "AB1234567 is not [PASSPORT_GENERIC_01]."},
      {"a long value inside words", "API_TOKEN=s3cr3tvalue",
       "s3cr3tvalues, xs3cr3tvalue, s3cr3tvalue_2, \"s3cr3tvalue\", s3cr3tvalue@example.com",
       "s3cr3tvalues, xs3cr3tvalue, [ENV_VAR_VALUE_01]_2, \"[ENV_VAR_VALUE_01]\", [EMAIL_01]"},
      {"the label finds a short value again", "LANG=en", "LANG=en again, then en", "LANG=[ENV_VAR_VALUE_01] again, then en"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(later_turn(c.earlier, c.later), c.leaves.empty() ? c.later : c.leaves);
  }
}

// Which values the chat carries bare, and where a carried value stands
// whole: at each end, the character inside and the one outside are not both
// letters or digits, of any script.
TEST(CarriedValues, WhichValuesAreCarriedBareAndWhereTheyStandWhole) {
  struct Case {
    std::string value;
    std::string text;  // the value where it stands
    bool replaced;
  } cases[] = {
      // Length in characters, not bytes.
      {"Li", "Limits, Linux, Libraries and Li", false}, {"Lina", "Linalool", false}, {"Lina", "Lina's", true},
      {"abc", " abc ", false}, {"abcd", " abcd ", true}, {"éàü", " éàü ", false}, {"éàüö", " éàüö ", true},
      {"\"ab\"", " \"ab\" ", false},
      // Common words in any case.
      {"true", " true ", false}, {"FALSE", " FALSE ", false}, {"Null", " Null ", false}, {"oFF", " oFF ", false},
      {"\"yes\"", " \"yes\" ", false}, {"truest", " truest ", true},
      // Numbers by their digits.
      {"8080", " 8080 ", false}, {"80801", " 80801 ", true}, {"-1234", " -1234 ", false}, {"12:34", " 12:34 ", false},
      {"1.234", " 1.234 ", false}, {"12.345", " 12.345 ", true}, {"+4712", " +4712 ", false}, {"A123", " A123 ", true},
      {"١٢٣٤", " ١٢٣٤ ", false}, {"١٢٣٤٥", " ١٢٣٤٥ ", true},
      // Nothing but punctuation.
      {"----", " ---- ", false},
      // Whole or inside a run of letters or digits.
      {"AB123456", "xAB123456", false}, {"AB123456", "AB1234567", false}, {"AB123456", "AB123456.", true},
      {"AB123456", "(AB123456)", true}, {"AB123456", "AB123456_x", true},
      {"AB123456", "ÅAB123456", false}, {"AB123456", "AB123456é", false}, {"AB123456", "жAB123456", false},
      {"AB123456", "日AB123456", false}, {"AB123456", "AB123456١", false}, {"AB123456", "AB123456\u0301", false},
      {"AB123456", "«AB123456»", true}, {"AB123456", "AB123456—x", true}, {"AB123456", "\u00A0AB123456\u00A0", true},
      {"Søren", "Sørensen", false}, {"Søren", "Søren's", true}, {"Дмитрий", "Дмитрийевич", false},
      {"Дмитрий", "«Дмитрий»", true},
      // A value's own punctuation edge stands whole beside anything.
      {"--s3cret--", "a--s3cret--b", true}, {"-----BEGIN", "x-----BEGIN", true}, {"-----BEGIN", "-----BEGINS", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value + " in " + c.text);
    const RoundtripMap base{{"[CARRIED_01]", c.value}};
    ScrubResult r = run(c.text, &base);
    EXPECT_EQ(r.clean_text.find(c.value) == std::string::npos, c.replaced) << r.clean_text;
    EXPECT_EQ(r.clean_text.find("[CARRIED_01]") != std::string::npos, c.replaced) << r.clean_text;
  }
}

}  // namespace
}  // namespace zv::services::privacy_filter::scrub
