// What a chat carries from turn to turn: every value a turn replaced is
// replaced wherever it appears later, whatever surrounds it, and text shaped
// like a placeholder the filter did not mint never stands for a value.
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
// (restored into the answer, quoted without its label): it never leaves,
// whatever surrounds it, on every row, and where nothing else could be read
// as part of it, it leaves as the same placeholder. The rows whose match
// needs its context would miss it there on their own.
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

    for (const std::string& bare : {"Echo: " + s.value + " .", s.value, "x" + s.value + "y", "(" + s.value + ")"}) {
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
      {"the longest known value wins", {{"[A_01]", "abc"}, {"[B_01]", "abcdef"}}, "xabcdefx abcx",
       "x[B_01]x [A_01]x"},
      {"a known value inside a word", {{"[PASSPORT_GENERIC_01]", "X1234567"}}, "idX1234567.", "id[PASSPORT_GENERIC_01]."},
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

TEST(CarriedValues, LiteralSetFindsLeftmostLongestOccurrences) {
  std::vector<std::string_view> texts{"he", "she", "his", "hers", "", "she"};
  LiteralSet set(texts);
  auto found = set.find("ushers ahishe");
  std::vector<std::pair<std::string, uint32_t>> got;
  std::string_view text = "ushers ahishe";
  for (const auto& f : found) got.emplace_back(std::string(text.substr(f.start, f.length)), f.text);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, uint32_t>>{{"she", 1}, {"his", 2}, {"he", 0}}));
  EXPECT_TRUE(LiteralSet({}).find("anything").empty());
  // Quadratic-looking input stays one pass: many overlapping candidates.
  std::string long_text(1 << 20, 'a');
  std::string run_of(300, 'a');
  EXPECT_EQ(LiteralSet({run_of, "a"}).find(long_text).size(), (1u << 20) / 300 + (1u << 20) % 300);
}

}  // namespace
}  // namespace zv::services::privacy_filter::scrub
