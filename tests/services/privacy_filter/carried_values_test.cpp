// What a chat carries from turn to turn: every value a turn replaced that
// identifies something on its own is replaced later wherever it counts (a
// name where it begins a word, whatever ending follows, in every form
// Unicode counts as the same, a one-word name only in capitals or its own
// case; a setting and an ordinary word where they stand whole; a secret
// wherever it stands, as written; in every script), and text shaped like a
// placeholder the filter did not mint never stands for a value.
#include <gtest/gtest.h>

#include <set>

#include "services/privacy_filter/literals.h"
#include "services/privacy_filter/patterns.h"
#include "services/privacy_filter/scrub.h"
#include "services/privacy_filter/value_labels.h"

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

// A value a chat carried (as [CARRIED_01]) and a later text that holds it:
// what the text leaves as (empty: as typed); the answer gives it back as
// typed.
struct CarriedCase {
  std::string value;
  std::string text;
  std::string clean;
};

void expect_leaves_as(const std::vector<CarriedCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value + " in " + c.text);
    const RoundtripMap base{{"[CARRIED_01]", c.value}};
    ScrubResult r = run(c.text, &base);
    EXPECT_EQ(r.clean_text, c.clean.empty() ? c.text : c.clean);
    EXPECT_EQ(reverse_substitute(r.clean_text, r.roundtrip_map).revealed_text, c.text);
  }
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

// Which of overlapping findings leaves: a pattern's longer value that holds
// a known one whole is replaced whole; a known value found by another row
// keeps its own placeholder; the longest known value wins where two begin;
// findings that overlap without one holding the other leave as one
// placeholder of their union, a pattern's label where one is among them
// (nothing of either leaks, and the answer gives the text back exactly).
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
      {"a name reaching into an e-mail", {{"[PERSON_01]", "Anna Berg"}}, "mail Anna Bergmann@x.io, Anna Bergs",
       "mail [EMAIL_01], [PERSON_01]s"},
      {"a secret beginning inside an e-mail", {{"[GENERIC_API_KEY_01]", "io/Tk9a7Qz2"}}, "to anna@x.io/Tk9a7Qz2 now",
       "to [EMAIL_01] now"},
      {"a name, an e-mail and a name in a row", {{"[PERSON_01]", "Anna Berg"}, {"[PERSON_02]", "io Hansen"}},
       "Anna Bergmann@x.io Hansen", "[EMAIL_01]"},
      {"two known values reaching into each other", {{"[A_01]", "abcd-ef"}, {"[B_01]", "ef-gh"}}, "(abcd-ef-gh) ef-gh",
       "([A_02]) [B_01]"},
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
  EXPECT_EQ(hits(LiteralSet({"key-1", "key-1-a"}), "key-1-ab key-1-a."), (Hits{{"key-1", 0}, {"key-1-a", 1}}));
  // Texts that touch are each found; the longest that counts where a
  // secret and a word begin at one place.
  EXPECT_EQ(hits(LiteralSet({"Fuji2025peak", "Rt5Yu8Io2Pa6", "Kestrel"}), "Fuji2025peakRt5Yu8Io2Pa6 Kestrel-Kestrel"),
            (Hits{{"Fuji2025peak", 0}, {"Rt5Yu8Io2Pa6", 1}, {"Kestrel", 2}, {"Kestrel", 2}}));
  EXPECT_EQ(hits(LiteralSet({"kest", "Kest2025peak"}), "xKest2025peak Kest2025 kest"),
            (Hits{{"Kest2025peak", 1}, {"kest", 0}}));
  // A name where it begins a word, whatever follows; in any case.
  EXPECT_EQ(hits(LiteralSet({"Kest", "Kest2025peak"}), "xKest2025peak KEST2025"), (Hits{{"Kest2025peak", 1}, {"KEST", 0}}));
  // A text that stands whole only after another that does not: "foo-bar"
  // begins inside a word, its "bar" after a dash.
  EXPECT_EQ(hits(LiteralSet({"foo-bar", "bar"}), "xfoo-bar"), (Hits{{"bar", 1}}));
  // Occurrences that overlap without one holding the other are each found;
  // one held in another is left out.
  EXPECT_EQ(hits(LiteralSet({"Anna Berg", "Bergmann", "Berg"}), "Anna Bergmann, Anna Berg. Bergmann"),
            (Hits{{"Anna Berg", 0}, {"Bergmann", 1}, {"Anna Berg", 0}, {"Bergmann", 1}}));
  EXPECT_EQ(hits(LiteralSet({"abcd-ef", "ef-gh"}), "abcd-ef-gh abcd-ef"),
            (Hits{{"abcd-ef", 0}, {"ef-gh", 1}, {"abcd-ef", 0}}));
  // Quadratic-looking input stays one pass: many overlapping candidates, all
  // whole, each reaching one word further, and none at all inside one long
  // word.
  std::string words;
  for (int i = 0; i < (1 << 19); ++i) words += i == 0 ? "a" : "-a";
  std::string run_of = words.substr(0, 299);  // 150 of them
  EXPECT_EQ(LiteralSet({run_of, "a"}).find(words).size(), (1u << 19) - 149);
  EXPECT_TRUE(LiteralSet({std::string(300, 'a'), "a"}).find(std::string(1 << 20, 'a')).empty());
  // Long values that a long run begins: checking each place would cost the
  // run's length times theirs; the automaton takes over and finds the same.
  std::vector<std::string> longs;
  for (int i = 0; i < 64; ++i) longs.push_back(std::string(2000, 'a') + std::to_string(i));
  std::string run_then = std::string(1 << 20, 'a') + "7 and a";
  LiteralSet long_set({longs.begin(), longs.end()});
  auto got = long_set.find(run_then);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].text, 7u);
  EXPECT_EQ(got[0].start + got[0].length, (1u << 20) + 1);
}

// The two ways find looks (each place a text's first four bytes begin, or the
// automaton) find the same, on texts of words, numbers, secrets and names of
// several scripts glued and apart.
TEST(CarriedValues, LiteralSetSearchesAgree) {
  const std::vector<std::string> values = {
      "Kestrel", "Kest", "Kestrel2024", "80331", "80331-7", "12345678", "5839201746", "4111 1111 1111 1111",
      "Anna Berg", "Anna", "김민준", "서울", "서울에", "חיפה", "الشارقة", "أحمد", "田中", "スズキ", "Fuji#2025",
      "--s3cr--", "Søren", "Дмитрий", "correct horse battery staple"};
  const std::vector<std::string> pieces = {
      " ", "", "-", ".", ",", "x", "1", "7", "é", "(", ")", "\u0301", "ـ", "َ", "ּ", "ل", "و", "ف", "ب", "ال", "ו", "ב",
      "מה", "은", "에서", "씨", "호", "박", "日", "ж", "s", "mann", "Kestrel", "Kest", "2024", "80331", "-7", ".75",
      "12345678", "acct", "5839201746", "4111 1111 1111 1111", "Anna Berg", "Anna", "김민준", "서울", "서울에",
      "חיפה", "الشارقة", "لشارقة", "أحمد", "田中", "スズキ", "Fuji#2025", "--s3cr--", "Søren", "Дмитрий",
      "correct horse battery staple"};
  std::vector<std::string_view> views(values.begin(), values.end());
  LiteralSet set(views);
  uint64_t seed = 0x2545F4914F6CDD1Du;
  auto next = [&] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  auto same = [](const std::vector<LiteralSet::Found>& a, const std::vector<LiteralSet::Found>& b) {
    return std::ranges::equal(a, b, [](const auto& x, const auto& y) {
      return x.start == y.start && x.length == y.length && x.text == y.text;
    });
  };
  size_t found = 0;
  for (int i = 0; i < 3000; ++i) {
    std::string t;
    for (uint64_t k = 0, n = 1 + next() % 12; k < n; ++k) t += pieces[next() % pieces.size()];
    auto by_prefix = set.find(t);
    found += by_prefix.size();
    ASSERT_TRUE(same(by_prefix, set.find(t, LiteralSet::Search::kAutomaton))) << t;
  }
  EXPECT_GT(found, 1000u);
}

// A long text is matched on its normal form a piece at a time: what is
// found is the same wherever the pieces' edges fall, also beside letters
// whose form has another length (ẞ, İ, the Kelvin sign shrink; Ⱥ grows; a
// decomposed letter, a full-width one, a ligature, a run of blanks). Moving
// the text by a few bytes moves each occurrence by as many and changes
// nothing else.
TEST(CarriedValues, LiteralSetFindsTheSameWhereverALongTextIsCut) {
  const std::vector<std::string> values = {"Mira Castell", "Kovács Boglárka", "Großmann", "İzmir", "kestrel",
                                           "Karl", "Fuji2025peak", "Ops@Example.com", "ნინო", "Дмитрий",
                                           "Szabó Dániel", "Νίκος Παπαδόπουλος", "タナカ"};
  const std::vector<std::string> pieces = {" ", "x", "MIRA CASTELL", "mira castellnak", "Kovács Boglárkának",
                                           "GROẞMANN", "IZMIR", "ızmır", "\u212Aarl", "Ⱥ", "ẞ", "KESTREL", "kestrels",
                                           "Fuji2025peak", "FUJI2025PEAK", "ops@example.com", "ᲜᲘᲜᲝ", "ნინოს",
                                           "ДМИТРИЙ", ", ", "\n", "é", "Szabo\u0301 Da\u0301niel", "SZABÓ  DÁNIEL",
                                           "ΝΙΚΟΣ ΠΑΠΑΔΟΠΟΥΛΟΣ", "ﾀﾅｶ", "Mira\u00A0\nCastell", "\u00A0 ", "ﬁ",
                                           "\u00AD", "\u0301"};
  std::vector<std::string_view> views(values.begin(), values.end());
  LiteralSet set(views);
  uint64_t seed = 0x9E3779B97F4A7C15u;
  auto next = [&] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  std::string text = " ";
  while (text.size() < 400000) text += pieces[next() % pieces.size()];
  const auto at_zero = set.find(text);
  EXPECT_GT(at_zero.size(), 10000u);
  for (size_t shift : {1, 2, 3, 255, 256, 4099, 65535}) {
    SCOPED_TRACE(shift);
    auto moved = set.find(std::string(shift, ' ') + text);
    ASSERT_EQ(moved.size(), at_zero.size());
    for (size_t i = 0; i < moved.size(); ++i) {
      ASSERT_EQ(moved[i].start, at_zero[i].start + shift) << i;
      ASSERT_EQ(moved[i].length, at_zero[i].length) << i;
      ASSERT_EQ(moved[i].text, at_zero[i].text) << i;
    }
  }
}
// A search asked to stop ends where it stands, whichever way it looks and
// whether its values are matched as written or in any case; a set whose
// construction was stopped finds nothing.
TEST(CarriedValues, LiteralSetStopsWhenAsked) {
  auto now = [] { return true; };
  std::vector<std::string> many;
  for (int i = 0; i < 5000; ++i) many.push_back("Qv" + std::to_string(i) + "x8k2LmP");
  LiteralSet cut({many.begin(), many.end()}, now);
  EXPECT_TRUE(cut.stopped());
  EXPECT_TRUE(cut.find(many[0] + " " + many[1]).empty());

  std::string text;
  for (int i = 0; i < 100000; ++i) text += "Kestrel Xq7Lm2Pz9 ";
  for (std::string_view value : {"Kestrel", "Xq7Lm2Pz9"}) {
    LiteralSet set({value});
    ASSERT_FALSE(set.stopped());
    for (auto how : {LiteralSet::Search::kAuto, LiteralSet::Search::kAutomaton}) {
      SCOPED_TRACE(std::string(value) + (how == LiteralSet::Search::kAuto ? " by prefix" : " by automaton"));
      EXPECT_EQ(set.find(text, how).size(), 100000u);
      EXPECT_LT(set.find(text, how, now).size(), 10000u);
    }
  }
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

// A value the chat caught before is replaced only where it counts, and one
// too short or too common to identify anything is not carried bare at all:
// the user's words and numbers reach the provider as typed.
TEST(CarriedValues, ReplacedOnlyWhereTheyCount) {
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
      {"a number inside a longer one", "Account ID: 123456789012", "1234567890123 is not 123456789012.",
       "1234567890123 is not [AWS_ACCOUNT_ID_01]."},
      {"an ordinary word inside words", "API_TOKEN=kestrel", "kestrels, xkestrel, kestrel_2, \"Kestrel\"",
       "kestrels, xkestrel, [ENV_VAR_VALUE_01]_2, \"[ENV_VAR_VALUE_02]\""},
      {"a name inside words", "API_TOKEN=Kestrel", "Kestrels, xKestrel, Kestrel_2, \"Kestrel\"",
       "[ENV_VAR_VALUE_01]s, xKestrel, [ENV_VAR_VALUE_01]_2, \"[ENV_VAR_VALUE_01]\""},
      {"a secret inside words", "API_TOKEN=s3cr3tvalue",
       "s3cr3tvalues, xs3cr3tvalue, s3cr3tvalue_2, \"s3cr3tvalue\", s3cr3tvalue@example.com",
       "[ENV_VAR_VALUE_01]s, x[ENV_VAR_VALUE_01], [ENV_VAR_VALUE_01]_2, \"[ENV_VAR_VALUE_01]\", [EMAIL_01]"},
      {"the label finds a short value again", "LANG=en", "LANG=en # again\nthen en", "LANG=[ENV_VAR_VALUE_01] # again\nthen en"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(later_turn(c.earlier, c.later), c.leaves.empty() ? c.later : c.leaves);
  }
}

// Which values the chat carries bare, and where a carried word counts: at
// its start (and at its end for an ordinary word or a code), the character
// inside and the one outside are not both letters or digits of one script.
TEST(CarriedValues, WhichValuesAreCarriedBareAndWhereTheyStandWhole) {
  struct Case {
    std::string value;
    std::string text;  // the value where it stands
    bool replaced;
  } cases[] = {
      // Length in characters, not bytes.
      {"Li", "Limits, Linux, Libraries and Li", false}, {"lina", "linalool", false}, {"Lina", "Lina's", true},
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
      {"AB1234", "xAB1234", false}, {"AB1234", "AB12345", false}, {"AB1234", "AB1234.", true},
      {"AB1234", "(AB1234)", true}, {"AB1234", "AB1234_x", true},
      {"AB1234", "ÅAB1234", false}, {"AB1234", "AB1234é", false}, {"AB1234", "AB1234\u0301", false},
      {"AB1234", "«AB1234»", true}, {"AB1234", "AB1234—x", true}, {"AB1234", "\u00A0AB1234\u00A0", true},
      {"søren", "sørensen", false}, {"Søren", "Søren's", true}, {"Søren", "xSøren", false},
      {"дмитрий", "дмитрийевич", false}, {"Дмитрий", "«Дмитрий»", true},
      // A name of letters and blanks is a name, not a secret: where it begins
      // a word, a longer word after it or not.
      {"Anna Berg", "Ask Anna Bergmann", true}, {"Anna Berg", "Ask Anna Berg.", true},
      {"Anna Berg", "xAnna Berg", false}, {"correct horse battery staple", "correct horse battery stapler", true},
      {"correct horse battery staple", "(correct horse battery staple)", true},
      // A value's own punctuation edge stands whole beside anything.
      {"--s3cr--", "a--s3cr--b", true}, {"--BEGIN", "x--BEGIN", true}, {"--begin", "--begins", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value + " in " + c.text);
    const RoundtripMap base{{"[CARRIED_01]", c.value}};
    ScrubResult r = run(c.text, &base);
    EXPECT_EQ(r.clean_text.find(c.value) == std::string::npos, c.replaced) << r.clean_text;
    EXPECT_EQ(r.clean_text.find("[CARRIED_01]") != std::string::npos, c.replaced) << r.clean_text;
  }
}

// A value caught between quotes (or with blanks around it) is carried
// without them: typed again bare, in any script, it never leaves. A chat's
// values stored quoted by an earlier build are read the same way.
TEST(CarriedValues, QuotedValuesAreCarriedWithoutTheirQuotes) {
  struct Case {
    const char* name;
    std::string earlier;
    std::string later;
    std::string value;
  } cases[] = {
      {"single quotes", "MAIL_PASSWORD='Yx7Lk2Pq9Ws4'", "I pasted Yx7Lk2Pq9Ws4 into the mail client", "Yx7Lk2Pq9Ws4"},
      {"double quotes", "DB_PASS=\"Zq4mW8tR2vKp\"", "psql -W Zq4mW8tR2vKp fails", "Zq4mW8tR2vKp"},
      {"Japanese", "MAIL_PASSWORD='Yx7Lk2Pq9Ws4'", "メールクライアントにYx7Lk2Pq9Ws4を貼りました", "Yx7Lk2Pq9Ws4"},
      {"Chinese", "DB_PASS=\"Zq4mW8tR2vKp\"", "我把Zq4mW8tR2vKp填进去了", "Zq4mW8tR2vKp"},
      {"Arabic", "MAIL_PASSWORD='Yx7Lk2Pq9Ws4'", "لصقت Yx7Lk2Pq9Ws4 في البريد", "Yx7Lk2Pq9Ws4"},
      {"Cyrillic", "DB_PASS=\"Zq4mW8tR2vKp\"", "вставил Zq4mW8tR2vKp в клиент", "Zq4mW8tR2vKp"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string leaves = later_turn(c.earlier, c.later);
    EXPECT_EQ(leaves.find(c.value), std::string::npos) << leaves;
  }
  for (const std::string stored : {"'Yx7Lk2Pq9Ws4'", "\"Yx7Lk2Pq9Ws4\"", " `Yx7Lk2Pq9Ws4`\t", "\"Kestrel\""}) {
    SCOPED_TRACE(stored);
    const RoundtripMap base{{"[ENV_VAR_VALUE_01]", stored}};
    std::string value(carried_form(stored));
    std::string text = "I pasted " + value + " into the mail client";
    ScrubResult r = run(text, &base);
    EXPECT_EQ(r.clean_text.find(value), std::string::npos) << r.clean_text;
    EXPECT_EQ(reverse_substitute(r.clean_text, r.roundtrip_map).revealed_text, text);
  }
}

// A carried secret (an address, a key, a token, a password) is replaced
// wherever it stands in a later turn: glued to a word of the same script
// or another, in a path, after an attached Arabic article or conjunction.
TEST(CarriedValues, SecretsAreReplacedWhereverTheyStand) {
  const std::string token = "5839201746:AAFq8Lr2Wm7Xz4Nc1Vb6";
  struct Case {
    const char* name;
    std::string earlier;
    std::string later;
    std::string value;
  } cases[] = {
      {"a bot's token in its address", "TELEGRAM_TOKEN=" + token, "curl https://api.telegram.org/bot" + token + "/getMe",
       token},
      {"Latin glued", "PASSWORD=Fuji2025peak", "Is xFuji2025peaky the same?", "Fuji2025peak"},
      {"Japanese", "PASSWORD=Fuji2025peak", "パスワードはFuji2025peakですか", "Fuji2025peak"},
      {"Japanese address", "Mail suzuki.ken@example.jp today", "連絡先メールはsuzuki.ken@example.jpです",
       "suzuki.ken@example.jp"},
      {"Chinese", "API_KEY=Rt5Yu8Io2Pa6Sd9Fg3Hj", "现在的密钥是Rt5Yu8Io2Pa6Sd9Fg3Hj，对吗？", "Rt5Yu8Io2Pa6Sd9Fg3Hj"},
      {"Chinese address", "Mail wang.fang@example.cn today", "邮箱是wang.fang@example.cn。", "wang.fang@example.cn"},
      {"Arabic article with tatweel", "PASSWORD=Badr2024Moon", "غيرت الـBadr2024Moon", "Badr2024Moon"},
      {"Arabic conjunction", "PASSWORD=Badr2024Moon", "وBadr2024Moon", "Badr2024Moon"},
      {"Arabic address", "Mail omar.h@example.ae today", "راسلني علىomar.h@example.ae", "omar.h@example.ae"},
      {"Cyrillic", "BOT_TOKEN=" + token, "с токеном" + token + " не работает", token},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string leaves = later_turn(c.earlier, c.later);
    EXPECT_EQ(leaves.find(c.value), std::string::npos) << leaves;
  }
}

// Where a carried value counts in a later text, by its shape: a name where
// it begins a word (a Latin word ends where a letter of another script
// begins; an Arabic one begins after the attached prefixes), an ordinary
// word where it stands whole; a word of a script written without spaces,
// from two characters, and a secret wherever they stand; a number nowhere
// within a longer number.
TEST(CarriedValues, WhereACarriedValueCountsInEveryScript) {
  struct Case {
    std::string value;
    std::string text;
    bool replaced;
  } cases[] = {
      // A letter of four bytes is a letter: the word goes on before it.
      {"Kestrel", "\U0001D400Kestrel", false}, {"kestrel", "kestrel\U0001D400", false},
      {"Kestrel", "𝐀𝐁 Kestrel", true},
      // Script junctions end a word.
      {"Kestrel", "鷹はKestrelです", true}, {"Kestrel", "птицаKestrel", true}, {"Kestrel", "طائرKestrel", true},
      {"Kestrel", "Kestrelשל", true}, {"AB1234", "日AB1234", true}, {"AB1234", "жAB1234", true},
      {"Kestrels", "Kestrel", false}, {"kestrel", "kestrelå", false},
      // Unspaced scripts: short names, wherever they stand.
      {"田中", "田中さんに伝えて", true}, {"王小明", "我是王小明。", true}, {"田中", "山田中学", true},
      {"スズキ", "スズキさん", true}, {"สมชาย", "คุณสมชายครับ", true}, {"田", "田んぼ", false},
      {"田中", "田　中", false},
      // Arabic: after the attached prefixes, not after other letters; any
      // ending after it.
      {"أحمد", "لأحمد", true}, {"أحمد", "وأحمد", true}, {"أحمد", "ف أحمد", true}, {"أحمد", "بأحمد", true},
      {"أحمد", "كأحمد", true}, {"أحمد", "الأحمد", true}, {"أحمد", "للأحمد", true}, {"أحمد", "والأحمد", true},
      {"أحمد", "وـأحمد", true}, {"أحمد", "الـأحمد", true}, {"أحمد", "سأحمد", false}, {"أحمد", "كتابأحمد", false},
      {"أحمد", "أحمدي", true}, {"أحمد", "ووأحمد", false}, {"أحمد", "فأحمد", true}, {"أحمد", "فبأحمد", true},
      // The article's alif is dropped after ل; a vowel mark over the last
      // letter, or an ending, goes on after it.
      {"الشارقة", "للشارقة", true}, {"الشارقة", "وللشارقة", true}, {"الشارقة", "بالشارقة", true},
      {"الشارقة", "في الشارقةِ", true}, {"أحمد", "أحمدُ وأحمدَ", true}, {"أحمد", "أحمدُك", true},
      {"الشارقة", "مللشارقة", false}, {"الشارقة", "لشارقة", false},
      // Hebrew: after up to three attached prefix letters (ו only first),
      // vowel points, a maqaf or a geresh between or not; any ending.
      {"חיפה", "בחיפה", true}, {"חיפה", "לחיפה", true}, {"חיפה", "מחיפה", true}, {"חיפה", "וחיפה", true},
      {"חיפה", "שבחיפה", true}, {"חיפה", "ובחיפה", true}, {"חיפה", "וּבְחיפה", true}, {"חיפה", "ב־חיפה", true},
      {"חיפה", "ב-חיפה", true}, {"חיפה", "ב׳חיפה", true}, {"חיפה", "מהחיפה", true}, {"חיפה", "חיפהָ", true},
      {"חיפה", "אחיפה", false}, {"חיפה", "בוחיפה", false}, {"חיפה", "וכשבחיפה", false}, {"חיפה", "חיפהלה", true},
      // Korean: whatever particles and endings are written onto it, never
      // after a syllable of its own script.
      {"김민준", "김민준은 내일 와요", true}, {"김민준", "김민준에게", true}, {"김민준", "김민준씨에게는", true},
      {"김민준", "김민준입니다", true}, {"삼성전자", "삼성전자에서 일해요", true}, {"서울", "서울로 가요", true},
      {"김민준", "(김민준)", true}, {"김민준", "김민준호", true}, {"김민준", "박김민준", false},
      {"서울", "서울대학교", true}, {"김민준", "김민준은은은은", true},
      // Cyrillic: a name begins no word after a Cyrillic letter; an ordinary
      // word stays whole among them.
      {"Дмитрий", "Дмитрийевич", true}, {"Дмитрий", "сДмитрий", false}, {"Дмитрий", "Дмитрий,", true},
      {"дмитрий", "дмитрийевич", false},
      // Secrets wherever.
      {"Fuji2025peak", "xFuji2025peaky", true}, {"Fuji2025peak", "1Fuji2025peak2", true},
      {"Fuji#2025", "富士Fuji#2025山", true},
      // Numbers: never within a longer one.
      {"80331", "80331.75 EUR", false}, {"80331", "Auftrag 80331-7", false}, {"80331", "80331,5", false},
      {"80331", "Gleis 1.80331", false}, {"80331", "12/80331", false}, {"80331", "80331:1", false},
      {"80331", "PLZ 80331.", true}, {"80331", "80331", true}, {"80331", "80331, 5", true},
      {"80331", "x80331", false}, {"80331", "郵便80331", true},
      {"5839201746", "bot5839201746", true}, {"5839201746", "58392017461", false}, {"5839201746", "5839201746-2", false},
      {"12345678", "acct12345678", true}, {"1234567", "acct1234567", false},
      {"4111 1111 1111 1111", "card4111 1111 1111 1111!", true}, {"4111 1111 1111 1111", "4111 1111 1111 1111/2", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value + " in " + c.text);
    const RoundtripMap base{{"[CARRIED_01]", c.value}};
    ScrubResult r = run(c.text, &base);
    // The form without the article's alif is a value of its own.
    EXPECT_EQ(r.clean_text.find("[CARRIED_") != std::string::npos, c.replaced) << r.clean_text;
    EXPECT_EQ(reverse_substitute(r.clean_text, r.roundtrip_map).revealed_text, c.text);
  }
}

// A name (a value with a blank, or whose first letter is a capital or of a
// script without case) counts where it begins a word, whatever letters
// follow: they stay readable after its placeholder; its last a or e also
// where Hungarian lengthens it before the ending. An ordinary lower-case
// word and a code with digits keep to the whole word. In the languages of
// the interface that write endings onto words and in the scripts whose
// languages do.
TEST(CarriedValues, ANameCountsWhereItBeginsAWordWhateverFollows) {
  expect_leaves_as({
      // Hungarian lengthens a name's last a or e before its ending: that form
      // leaves as a placeholder of its own, which gives it back as typed.
      {"Kovács Boglárka", "Kovács Boglárkának írtam", "[CARRIED_02]nak írtam"},
      {"Emese", "Emesének, Emesével", "[CARRIED_02]nek, [CARRIED_02]vel"},
      {"Debrecen", "Debrecenben, Debrecenből", "[CARRIED_01]ben, [CARRIED_01]ből"},
      {"Tampere", "Tampereella", "[CARRIED_01]ella"},
      {"Hamburg", "Hamburgs Hafen, Hamburger", "[CARRIED_01]s Hafen, [CARRIED_01]er"},
      {"Kowalski", "u Kowalskiego", "u [CARRIED_01]ego"},
      {"Eriksson", "Erikssons bil", "[CARRIED_01]s bil"},
      {"Oslo", "Oslos gater", "[CARRIED_01]s gater"},
      {"Jakarta", "Jakartanya", "[CARRIED_01]nya"},
      {"Ankara", "Ankaraya, Ankara'da", "[CARRIED_01]ya, [CARRIED_01]'da"},
      {"Anna Berg", "Anna Bergmann", "[CARRIED_01]mann"},
      // Korean: any particle or ending, the honorific too.
      {"이수아", "이수아였다 이수아조차 이수아밖에 이수아마저 이수아뿐이다 이수아님께서는",
       "[CARRIED_01]였다 [CARRIED_01]조차 [CARRIED_01]밖에 [CARRIED_01]마저 [CARRIED_01]뿐이다 [CARRIED_01]님께서는"},
      // Scripts with suffixes, their vowel signs and viramas part of the word.
      {"ნინო", "ნინოს ნინომ ნინოსთან", "[CARRIED_01]ს [CARRIED_01]მ [CARRIED_01]სთან"},
      {"Արամ", "Արամին, Արամից", "[CARRIED_01]ին, [CARRIED_01]ից"},
      {"ঢাকা", "ঢাকায় ঢাকার", "[CARRIED_01]য় [CARRIED_01]র"},
      {"রহিম", "রহিমের", "[CARRIED_01]ের"},
      {"சென்னை", "சென்னையில் சென்னைக்கு", "[CARRIED_01]யில் [CARRIED_01]க்கு"},
      {"කොළඹ", "කොළඹට කොළඹින්", "[CARRIED_01]ට [CARRIED_01]ින්"},
      {"ᠪᠠᠭᠠᠲᠤᠷ", "ᠪᠠᠭᠠᠲᠤᠷᠲᠤ", "[CARRIED_01]ᠲᠤ"},
      {"Улаанбаатар", "Улаанбаатараас", "[CARRIED_01]аас"},
      // Glued after a letter of its own script, a name begins no word.
      {"Kestrel", "xKestrel 2Kestrel", ""}, {"ნინო", "ანინო", ""}, {"சென்னை", "மசென்னை", ""},
      {"কলকাতা", "আকলকাতা", ""},
      // An ordinary word, and a code, stand whole only.
      {"kestrel", "kestrels, kestrel.", "kestrels, [CARRIED_01]."}, {"AB1234", "AB12345 AB1234x", ""},
      {"postgres", "postgresql", ""},
  });
}

// The scripts written without spaces count a value glued to anything: one
// in Khmer, Burmese, Lao and Tibetan as one in Thai or Japanese, before,
// after and between words of its own script.
TEST(CarriedValues, ScriptsWithoutSpacesCountAValueGluedToAnything) {
  struct Case {
    const char* script;
    std::string value;
    std::string before, after;  // words of the script
  } cases[] = {
      {"Thai", "สมชาย", "คุณ", "ครับ"},
      {"Khmer", "ភ្នំពេញ", "ខ្ញុំនៅ", "ឥឡូវនេះ"},
      {"Burmese", "ရန်ကုန်", "ကျွန်တော်", "မှာနေတယ်"},
      {"Lao", "ວຽງຈັນ", "ຂ້ອຍຢູ່", "ແລ້ວ"},
      {"Tibetan", "ལྷ་ས", "ང", "ར་འགྲོ"},
      {"Japanese", "スズキ", "私は", "さんです"},
  };
  for (const auto& c : cases) {
    for (const std::string& text : {c.before + c.value, c.value + c.after, c.before + c.value + c.after}) {
      SCOPED_TRACE(std::string(c.script) + ": " + text);
      const RoundtripMap base{{"[CARRIED_01]", c.value}};
      ScrubResult r = run(text, &base);
      EXPECT_EQ(r.clean_text.find(c.value), std::string::npos) << r.clean_text;
      EXPECT_EQ(reverse_substitute(r.clean_text, r.roundtrip_map).revealed_text, text);
    }
  }
}

// Names, ordinary words and e-mail addresses match in any case (full case
// folding, Turkish İ and ı as i), secrets as written; a one-word name that
// begins with a capital only in capitals or in its own case (дмитрий is a
// word, ДМИТРИЙ ОРЛОВ and дмитрий орлов are the name). A form in other
// capitals leaves as a placeholder of its own and comes back exactly as
// typed, where folding changes a letter's length too (ẞ, İ, the Kelvin
// sign shrink; Ⱥ grows) before the name or within it.
TEST(CarriedValues, NamesAndAddressesMatchInAnyCaseSecretsAsWritten) {
  expect_leaves_as({
      {"Mira Castell", "MIRA CASTELL and mira castell met Mira Castell",
       "[CARRIED_03] and [CARRIED_02] met [CARRIED_01]"},
      {"Mira Castell", "Ⱥ ẞ \u212A MIRA CASTELLS", "Ⱥ ẞ \u212A [CARRIED_02]S"},
      {"Großmann", "GROẞMANN, Großmanns", "[CARRIED_02], [CARRIED_01]s"},
      {"Karl", "\u212Aarl and Karl", "[CARRIED_02] and [CARRIED_01]"},
      {"İzmir", "IZMIR, izmir, İZMİR'de", "[CARRIED_03], izmir, [CARRIED_02]'de"},
      {"Σωκράτης", "ΣΩΚΡΆΤΗΣ", "[CARRIED_02]"},
      {"Дмитрий", "ДМИТРИЙ и дмитрий", "[CARRIED_02] и дмитрий"},
      {"Дмитрий Орлов", "ДМИТРИЙ ОРЛОВ и дмитрий орлов", "[CARRIED_03] и [CARRIED_02]"},
      {"Արամ", "ԱՐԱՄԻՆ", "[CARRIED_02]ԻՆ"},
      {"ნინო", "\u1C9C\u1C98\u1C9C\u1C9D\u1CA1", "[CARRIED_02]\u1CA1"},
      {"kestrel", "KESTREL, Kestrels", "[CARRIED_02], Kestrels"},
      {"Jean-Pierre Dupont", "JEAN-PIERRE DUPONT", "[CARRIED_02]"},
      {"Ops@Example.com", "write to ops@example.com", "write to [CARRIED_02]"},
      {"Fuji2025peak", "FUJI2025PEAK fuji2025peak Fuji2025peak", "FUJI2025PEAK fuji2025peak [CARRIED_01]"},
  });
}

// Every prefix a language writes onto the next word, at its bound: Hebrew's
// seven letters, up to three (ו only first), four refused; Arabic's
// conjunctions, prepositions and article in their order, each at most
// once; the Ethiopic prepositions, up to two, three refused.
TEST(CarriedValues, EveryAttachedPrefixAtItsBound) {
  struct Case {
    std::string value;
    std::string text;
    bool replaced;
  };
  std::vector<Case> cases;
  const std::string haifa = "חיפה";
  const V hebrew = {"ו", "ה", "ב", "כ", "ל", "מ", "ש"};
  for (const auto& p : hebrew) {
    cases.push_back({haifa, p + haifa, true});
    if (p == "ו") continue;
    cases.push_back({haifa, "ו" + p + "ש" + haifa, true});
    cases.push_back({haifa, "מ" + p + "ה" + haifa, true});
    cases.push_back({haifa, "ו" + p + "ש" + "ב" + haifa, false});
    cases.push_back({haifa, p + "ו" + haifa, false});
  }
  const std::string ahmad = "أحمد";
  for (const std::string conj : {"", "و", "ف"}) {
    for (const std::string prep : {"", "ب", "ك", "ل"}) {
      for (const std::string article : {"", "ال"}) {
        if (conj.empty() && prep.empty() && article.empty()) continue;
        std::string run = conj + prep + (prep == "ل" && !article.empty() ? "ل" : article);
        cases.push_back({ahmad, run + ahmad, true});
        cases.push_back({ahmad, run + "ـ" + ahmad, true});
      }
    }
    cases.push_back({ahmad, conj + "و" + ahmad, conj.empty()});
    cases.push_back({ahmad, conj + "بك" + ahmad, false});
  }
  cases.push_back({"الشارقة", "للشارقة", true});
  cases.push_back({"الشارقة", "فللشارقة", true});
  cases.push_back({"الشارقة", "بلشارقة", false});
  const std::string abebe = "አበበ";
  const V ethiopic = {"በ", "ለ", "የ", "ከ", "ወደ", "ስለ", "እንደ", "እስከ", "ብ", "ን"};
  for (const auto& p : ethiopic) {
    cases.push_back({abebe, p + abebe, true});
    cases.push_back({abebe, "በ" + p + abebe, true});
    cases.push_back({abebe, p + "የ" + abebe, true});
    cases.push_back({abebe, "በ" + p + "የ" + abebe, false});
  }
  cases.push_back({abebe, "ሰ" + abebe, false});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value + " in " + c.text);
    const RoundtripMap base{{"[CARRIED_01]", c.value}};
    ScrubResult r = run(c.text, &base);
    // The form without the article's alif is a value of its own.
    EXPECT_EQ(r.clean_text.find("[CARRIED_") != std::string::npos, c.replaced) << r.clean_text;
    EXPECT_EQ(reverse_substitute(r.clean_text, r.roundtrip_map).revealed_text, c.text);
  }
}

// Values too short or too common to identify anything, and numbers within
// longer numbers, leave a later turn exactly as typed, in every script.
TEST(CarriedValues, ShortValuesAndNumbersLeaveLaterTurnsAsTyped) {
  const std::string env = "Here is my .env:\nDEBUG=1\nPORT=8080\nLANG=en\nMODE=on";
  struct Case {
    const char* name;
    std::string earlier;
    std::string later;
    std::string leaves;  // empty: as typed
  } cases[] = {
      {"Latin", env, "I have 10 servers, 12 users and 1 admin; when can we open the station on Monday at 11:15? (end)", ""},
      {"Japanese", env, "サーバーは10台、ユーザーは1人、enとonで8080番です", ""},
      {"Chinese", env, "我有10台服务器和1个管理员，端口8080，语言en", ""},
      {"Arabic", env, "لدي 10 خوادم و1 مدير، المنفذ 8080 واللغة en", ""},
      {"Cyrillic", env, "У меня 10 серверов и 1 админ, порт 8080, язык en", ""},
      {"a number within longer ones", "ORDER_ZIP=80331", "80331.75 EUR … Auftrag 80331-7", ""},
      {"the number alone", "ORDER_ZIP=80331", "Lieferung nach 80331.", "Lieferung nach [ENV_VAR_VALUE_01]."},
      {"a one-character name", "NAME=田", "田んぼの田", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(later_turn(c.earlier, c.later), c.leaves.empty() ? c.later : c.leaves);
  }
}

// Every raw occurrence of `values` left in `text`.
std::vector<std::string> raw_in(const std::string& text, const V& values) {
  std::vector<std::string> left;
  for (const auto& v : values)
    if (text.find(v) != std::string::npos) left.push_back(v);
  return left;
}

// One request, one set of values: a value a pattern catches anywhere in a
// request (any message of the conversation sent) is replaced at every place
// it stands in it, by the rules carried values follow, with one placeholder
// per value; in the first turn and in a later one, whose earlier messages
// the request carries again.
TEST(RequestValues, AValueCaughtAnywhereIsReplacedWhereverItStandsInTheRequest) {
  struct Case {
    const char* name;
    V messages;
    V clean;
  } cases[] = {
      {"the same message", {"DB_PASSWORD=Qw3rTy9!z\nthe password is Qw3rTy9!z"},
       {"DB_PASSWORD=[ENV_VAR_VALUE_01]\nthe password is [ENV_VAR_VALUE_01]"}},
      {"an earlier message",
       {"my key is Rt5Yu8Io2Pa6Sd9Fg3Hj", "Noted.", "api_key: Rt5Yu8Io2Pa6Sd9Fg3Hj"},
       {"my key is [GENERIC_API_KEY_01]", "Noted.", "api_key: [GENERIC_API_KEY_01]"}},
      {"glued to Korean", {"DB_PASSWORD=Qw3rTy9!z", "비밀번호는Qw3rTy9!z입니다"},
       {"DB_PASSWORD=[ENV_VAR_VALUE_01]", "비밀번호는[ENV_VAR_VALUE_01]입니다"}},
      {"an ordinary word only where it stands whole", {"Run as postgres's owner.", "DB_USER=postgres\npostgresql, postgres."},
       {"Run as [ENV_VAR_VALUE_01]'s owner.", "DB_USER=[ENV_VAR_VALUE_01]\npostgresql, [ENV_VAR_VALUE_01]."}},
      {"a name with the ending written onto it", {"CONTACT=\"Kovács Boglárka\"", "Kovács Boglárkának írtam; Kestrels"},
       {"CONTACT=\"[ENV_VAR_VALUE_02]\"", "[ENV_VAR_VALUE_01]nak írtam; Kestrels"}},
      {"a name in other capitals, each given back as typed",
       {"OWNER=\"Mira Castell\"", "MIRA CASTELL signed, and so did mira castell"},
       {"OWNER=\"[ENV_VAR_VALUE_03]\"", "[ENV_VAR_VALUE_02] signed, and so did [ENV_VAR_VALUE_01]"}},
      {"a short value only where its label finds it", {"LANG=en\nwhen en"}, {"LANG=[ENV_VAR_VALUE_01]\nwhen en"}},
      {"a number never within a longer one", {"ORDER_ZIP=80331\n80331.75 EUR to 80331"},
       {"ORDER_ZIP=[ENV_VAR_VALUE_01]\n80331.75 EUR to [ENV_VAR_VALUE_01]"}},
      {"one placeholder for a value two rows catch", {"ADMIN_MAIL=ops@example.com", "write to ops@example.com"},
       {"ADMIN_MAIL=[ENV_VAR_VALUE_01]", "write to [ENV_VAR_VALUE_01]"}},
      {"a labelled number bare", {"Org.nr: 123 456 785 and 123 456 785"},
       {"Org.nr: [NO_ORGANIZATION_NUMBER_01] and [NO_ORGANIZATION_NUMBER_01]"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // First turn: the request is the conversation as given.
    ScrubResult r = run(joined(c.messages));
    EXPECT_EQ(r.clean_text, joined(c.clean));
    EXPECT_EQ(reverse_substitute(r.clean_text, r.roundtrip_map).revealed_text, joined(c.messages));
    std::set<std::string> values;
    for (const auto& [key, value] : r.roundtrip_map) EXPECT_TRUE(values.insert(value).second) << value;
    // A later turn: a chat that caught nothing before, the same messages
    // again with a new question after them.
    const RoundtripMap before{{"[EMAIL_01]", "other@example.org"}};
    V later = c.messages;
    later.push_back("Anything else?");
    V later_clean = c.clean;
    later_clean.push_back("Anything else?");
    EXPECT_EQ(run(joined(later), &before).clean_text, joined(later_clean));
  }
}

// The secret inside a caught address is a value too: an address with a
// password, of any scheme, or with a token in its user part or path, is
// caught whole in the first turn (nothing of its user part, password or
// token is left), its secrets replaced wherever they stand bare in the same
// request, and carried as values of their own into later turns.
TEST(RequestValues, TheSecretsInsideACaughtAddressAreValuesOfTheirOwn) {
  struct Case {
    std::string address;
    V secrets;  // each later typed bare
  } cases[] = {
      {"postgresql://app:S3cr3t-Db9x@10.0.4.12:5432/app", {"S3cr3t-Db9x"}},
      {"mysql://root:My5ql-Pa55!@db.example.com:3306/shop", {"My5ql-Pa55!"}},
      {"mongodb+srv://user:Mg0-Atl4s!Pw@cluster0.ab1cd.mongodb.net/app?retryWrites=true", {"Mg0-Atl4s!Pw"}},
      {"mongodb://admin:Mongo2024pw@10.0.0.5:27017", {"Mongo2024pw"}},
      {"redis://:R3dis-Cache7@cache.example.com:6379/0", {"R3dis-Cache7"}},
      {"amqp://rabbit:Bunny-Hop-42@mq.example.com:5672/vhost", {"Bunny-Hop-42"}},
      {"https://x-access-token:ghs_Ab3dEf6hIj9lMn2pQr5tUv8wXy1zAB@github.com/acme/app.git",
       {"ghs_Ab3dEf6hIj9lMn2pQr5tUv8wXy1zAB"}},
      {"https://ops:p%40ss-W0rd9@hooks.example.com/services/T0A1B2C3/B4D5E6F7/Xk9Lm2Np4Qr6St8Uv0Wy",
       {"p%40ss-W0rd9", "p@ss-W0rd9", "Xk9Lm2Np4Qr6St8Uv0Wy"}},
      {"https://Tk7Rq2Lm9Wx4Zp1Bv6Nc:x@api.example.com/v1", {"Tk7Rq2Lm9Wx4Zp1Bv6Nc"}},
      // A token without a password: the user part alone, a path's part, a
      // query's value.
      {"https://ghp_Ab12Cd34Ef56Gh78Ij90Kl12Mn34Op56Qr78@github.com/org/repo.git",
       {"ghp_Ab12Cd34Ef56Gh78Ij90Kl12Mn34Op56Qr78"}},
      {"https://Wq4Er7Ty1Ui5Op8As2Df@git.example.com/team/app.git", {"Wq4Er7Ty1Ui5Op8As2Df"}},
      {"https://hooks.example-chat.com/services/T0AB12CD3/B0CD45EF6/Xy7Zq9Wv3Ut5Rs1Pq8On2Ml4",
       {"Xy7Zq9Wv3Ut5Rs1Pq8On2Ml4"}},
      {"https://api.telegram.org/bot5839201746:AAFq8Lr2Wm7Xz4Nc1Vb6Hj3/sendMessage",
       {"5839201746:AAFq8Lr2Wm7Xz4Nc1Vb6Hj3", "bot5839201746:AAFq8Lr2Wm7Xz4Nc1Vb6Hj3"}},
      {"wss://feed.example.net/v2/stream?token=Qz8Xw2Ev5Rt1Yu7Io3Pa&lang=en", {"Qz8Xw2Ev5Rt1Yu7Io3Pa"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    // In prose and as an env line's value, in the first turn, with the
    // secrets bare in the same request.
    for (const std::string& line : {"connect with " + c.address + " please", "DATABASE_URL=" + c.address}) {
      std::string bare;
      for (const auto& s : c.secrets) bare += "the secret " + s + " has a dash; ";
      ScrubResult first = run(joined({line, bare}));
      EXPECT_EQ(raw_in(first.clean_text, c.secrets), V{}) << first.clean_text;
      // The address leaves whole as one placeholder: not from its '@' on.
      std::string head = first.clean_text.substr(0, message_ranges(first.clean_text)[0].second);
      EXPECT_EQ(head.find("://"), std::string::npos) << head;
      EXPECT_NE(head.find("[URL_WITH_CREDS_"), std::string::npos) << head;
      EXPECT_EQ(reverse_substitute(first.clean_text, first.roundtrip_map).revealed_text, joined({line, bare}));
      // Later turns: each secret typed bare, glued to words or not.
      ScrubResult alone = run(line);
      for (const auto& s : c.secrets) {
        std::string later = "Is " + s + " right? パスワードは" + s + "です";
        ScrubResult next = run(joined({line, later}), &alone.roundtrip_map);
        EXPECT_EQ(raw_in(next.clean_text, {s}), V{}) << next.clean_text;
        EXPECT_EQ(reverse_substitute(next.clean_text, next.roundtrip_map).revealed_text, joined({line, later}));
      }
    }
  }
  // The user name is carried only when it reads as a token; a path part
  // only when it reads as one too, never a commit's hash or a UUID. An
  // address holding neither a password nor a token leaves as written.
  const std::string hash = "3f2a9b1c4d5e6f708192a3b4c5d6e7f801234567";
  const std::string uuid = "550e8400-e29b-41d4-a716-446655440000";
  for (const std::string& text : V{"clone https://deploy:Pw-2024-xyz@git.example.com/team/getting-started-2024",
                                   "see https://deploy:Pw-2024-xyz@git.example.com/team/app/commit/" + hash +
                                       "?item=" + uuid + " and " + hash,
                                   "post to https://hooks.example-chat.com/services/T0AB12CD3/B0CD45EF6/"
                                   "Xy7Zq9Wv3Ut5Rs1Pq8On2Ml4 or https://api.telegram.org/bot5839201746:"
                                   "AAFq8Lr2Wm7Xz4Nc1Vb6Hj3/sendMessage"}) {
    ScrubResult first = run(text);
    for (const auto& [key, value] : first.roundtrip_map)
      for (const std::string& word : V{"deploy", "getting-started-2024", "services", "T0AB12CD3", "B0CD45EF6",
                                       "sendMessage", "hooks.example-chat.com", "api.telegram.org", hash, uuid})
        EXPECT_NE(value, word) << key;
  }
  const std::string plain =
      "see https://github.com/org/repo.git, https://api.telegram.org/bot/sendMessage and "
      "https://hooks.example-chat.com/services/T0AB12CD3/B0CD45EF6 or "
      "https://example.com/users/98765/orders?sort=desc, https://github.com/org/repo/commit/" + hash +
      " for the fix, https://example.com/items/" + uuid + " and https://www.youtube.com/watch?v=dQw4w9WgXcQ";
  EXPECT_EQ(run(plain).clean_text, plain);
}

// What a reader takes from a caught value is a value of its own: an env
// value's quoted lines, its escapes read, an address's password holding an
// '@' (or after a user part that does), a bot's key without its id, the
// password after a connection string's key, a signed address's signature,
// a password's %-escapes read. In the request that caught it none of them
// leaves and the text comes back as typed; the chat's map holds each, under
// one placeholder also where the request held it bare too, so a later
// request that holds one bare without the caught value (the chat's map
// alone) replaces it too.
TEST(RequestValues, WhatAReaderTakesFromACaughtValueIsCarriedAlone) {
  struct Case {
    const char* name;
    std::string line;
    V bare;
  } cases[] = {
      {"a quoted env value over two lines", "CERT_KEY=\"Ab12Cd34Ef56\nGh78Ij90Kl12\"", {"Ab12Cd34Ef56", "Gh78Ij90Kl12"}},
      {"in single quotes", "CERT_KEY='Ab12Cd34Ef56\r\nGh78Ij90Kl12'", {"Ab12Cd34Ef56", "Gh78Ij90Kl12"}},
      {"an escaped quote", "DB_PASSWORD=\"Gh\\\"jk5678Lm\"", {"Gh\"jk5678Lm", "Gh\\\"jk5678Lm"}},
      {"an escaped line end", "SIGNING_KEY=\"Qw12Er34Ty56\\nUi78Op90As12\"", {"Qw12Er34Ty56", "Ui78Op90As12"}},
      {"an '@' in a password", "connect mysql://root:Pa@ss-W0rd9@db.example.com:3306/shop now", {"Pa@ss-W0rd9"}},
      {"an e-mail as the user", "get ftp://anna.berg@example.com:Qa2xY7pL9@files.example.com/in", {"Qa2xY7pL9"}},
      {"a bot's key", "curl https://api.telegram.org/bot5839201746:AAFq8Lr2Wm7Xz4Nc1Vb6Hj3/getMe",
       {"AAFq8Lr2Wm7Xz4Nc1Vb6Hj3", "5839201746:AAFq8Lr2Wm7Xz4Nc1Vb6Hj3"}},
      {"a bot's token on an env line", "TELEGRAM_TOKEN=5839201746:AAFq8Lr2Wm7Xz4Nc1Vb6Hj3", {"AAFq8Lr2Wm7Xz4Nc1Vb6Hj3"}},
      {"a JDBC address's setting",
       "DATABASE_URL=jdbc:sqlserver://db.example.com:1433;databaseName=shop;user=sa;password=Sq1-Srv-Pw9x",
       {"Sq1-Srv-Pw9x"}},
      {"a JDBC address's query, in prose",
       "use jdbc:postgresql://db.example.com:5432/shop?user=app&password=Pg5-Sh0p-Pw please", {"Pg5-Sh0p-Pw"}},
      {"an ADO.NET string",
       "SHOP_DB=\"Server=tcp:db.example.com,1433;Database=shop;User ID=app;Password=Ad0-Net-Pw7;\"", {"Ad0-Net-Pw7"}},
      {"an ODBC DSN", "ODBC_DSN=DSN=shop;UID=app;PWD={Od8c-Pw-42}", {"Od8c-Pw-42"}},
      {"a signed address",
       "fetch https://acct.blob.core.windows.net/c/b.txt?sv=2022-11-02&sp=r&sig=Xk9Lm2Np4Qr6St8Uv0Wy%2BZa1Bc3De5%3D",
       {"Xk9Lm2Np4Qr6St8Uv0Wy%2BZa1Bc3De5%3D", "Xk9Lm2Np4Qr6St8Uv0Wy+Za1Bc3De5="}},
      {"an escape that ends a password", "post to https://ops:Zq7wXy%21@hooks.example.com/x", {"Zq7wXy!"}},
      // The user part ends at the first ':', as readers split it: the
      // password holds the rest.
      {"a ':' in a password", "connect postgresql://app:Pa:ss-W0rd9@db.example.com/shop now", {"Pa:ss-W0rd9"}},
      // Connection strings written without "://".
      {"Go's MySQL DSN", "DB_DSN=app:Sup3rS3cret!@tcp(db.example:3306)/shop", {"Sup3rS3cret!"}},
      {"Go's DSN in prose, an '@' and a ':' in its password",
       "connect app:Pa@ss:W0rd9@tcp(10.0.4.12:3306)/shop?parseTime=true now", {"Pa@ss:W0rd9"}},
      {"Oracle's easy connect", "ORACLE_CONN=scott/Tig3rPass@orcl.example:1521/XE", {"Tig3rPass"}},
      {"Oracle's quoted password", "ORACLE_CONN=scott/\"Tig@r-Pass9\"@//orcl.example/XE", {"Tig@r-Pass9"}},
      {"a thin JDBC address, in prose", "use jdbc:oracle:thin:scott/Tig3rPass7@//host/XE now", {"Tig3rPass7"}},
  };
  auto values_once = [](const ScrubResult& r) {
    std::set<std::string> values;
    for (const auto& [key, value] : r.roundtrip_map) EXPECT_TRUE(values.insert(value).second) << value;
    return values;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bare;
    for (const auto& s : c.bare) bare += "is " + s + " right?\n";
    ScrubResult first = run(joined({c.line, bare}));
    EXPECT_EQ(raw_in(first.clean_text, c.bare), V{}) << first.clean_text;
    EXPECT_EQ(reverse_substitute(first.clean_text, first.roundtrip_map).revealed_text, joined({c.line, bare}));
    values_once(first);

    ScrubResult alone = run(c.line);
    std::set<std::string> values = values_once(alone);
    for (const auto& s : c.bare) {
      EXPECT_TRUE(values.contains(s)) << s;
      std::string later = "Is " + s + " still valid?";
      ScrubResult next = run(later, &alone.roundtrip_map);
      EXPECT_EQ(raw_in(next.clean_text, {s}), V{}) << next.clean_text;
      EXPECT_EQ(reverse_substitute(next.clean_text, next.roundtrip_map).revealed_text, later);
    }
  }
}

// Text shaped like a placeholder inside or beside a caught value (typed,
// copied back from an answer, written by a model) never lets the value
// leave: the value is cut around it, each piece of it (without the blanks at
// its ends) replaced under the label that caught the whole, the bracketed
// text kept as a placeholder of its own; the pieces are carried into later
// turns, and the text comes back exactly as typed.
TEST(RequestValues, AValueIsCutAroundPlaceholderShapedText) {
  struct Case {
    const char* name;
    RoundtripMap base;  // the chat's values before
    V messages;
    V clean;
    std::string later;
    std::string later_clean;
  } cases[] = {
      {"glued to a labelled secret", {}, {"API_SECRET=Zq8Wx3Er5Ty[REF_01]"},
       {"API_SECRET=[ENV_VAR_VALUE_01][QUOTED_PLACEHOLDER_01]"}, "Zq8Wx3Er5Ty again", "[ENV_VAR_VALUE_01] again"},
      {"after a blank", {}, {"DB_PASSWORD=Zq8Wx3Er5Ty [SEE_01]"},
       {"DB_PASSWORD=[ENV_VAR_VALUE_01] [QUOTED_PLACEHOLDER_01]"}, "Zq8Wx3Er5Ty again", "[ENV_VAR_VALUE_01] again"},
      {"inside a secret", {}, {"API_SECRET=Zq8Wx3Er[REF_01]5Ty9Lm"},
       {"API_SECRET=[ENV_VAR_VALUE_02][QUOTED_PLACEHOLDER_01][ENV_VAR_VALUE_01]"}, "Zq8Wx3Er and 5Ty9Lm",
       "[ENV_VAR_VALUE_02] and [ENV_VAR_VALUE_01]"},
      {"an address's query", {}, {"see https://user:Pa55wordXyz@host.example/x?[REF_01]"},
       {"see [URL_WITH_CREDS_01][QUOTED_PLACEHOLDER_01]"}, "Pa55wordXyz again", "[URL_WITH_CREDS_02] again"},
      {"a quoted name", {}, {"CONTACT=\"Mira Castell [ID_01]\""},
       {"CONTACT=\"[ENV_VAR_VALUE_01] [QUOTED_PLACEHOLDER_01]\""}, "Mira Castell called", "[ENV_VAR_VALUE_01] called"},
      {"the chat's placeholder copied back, then a secret", {{"[ENV_VAR_VALUE_01]", "Yq7Wx3Er5Tz"}},
       {"API_SECRET=Yq7Wx3Er5Tz", "OTHER=[ENV_VAR_VALUE_01] Hk4Lm8Pq2Rs"},
       {"API_SECRET=[ENV_VAR_VALUE_01]", "OTHER=[QUOTED_PLACEHOLDER_01] [ENV_VAR_VALUE_02]"}, "Hk4Lm8Pq2Rs or Yq7Wx3Er5Tz",
       "[ENV_VAR_VALUE_02] or [ENV_VAR_VALUE_01]"},
      {"blanks alone between two stay", {}, {"PAIR=[A_01] [B_01]"},
       {"PAIR=[QUOTED_PLACEHOLDER_02] [QUOTED_PLACEHOLDER_01]"}, "[A_01]", "[QUOTED_PLACEHOLDER_02]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScrubResult first = run(joined(c.messages), c.base.empty() ? nullptr : &c.base);
    EXPECT_EQ(first.clean_text, joined(c.clean));
    EXPECT_EQ(reverse_substitute(first.clean_text, first.roundtrip_map).revealed_text, joined(c.messages));
    std::set<std::string> values;
    for (const auto& [key, value] : first.roundtrip_map) EXPECT_TRUE(values.insert(value).second) << value;
    V later = c.messages;
    later.push_back(c.later);
    ScrubResult next = run(joined(later), &first.roundtrip_map);
    EXPECT_EQ(next.clean_text.substr(message_ranges(next.clean_text).back().first), c.later_clean);
    EXPECT_EQ(reverse_substitute(next.clean_text, next.roundtrip_map).revealed_text, joined(later));
  }
  // In a plan, the chat's placeholder stands for its value beside a value
  // the plan names anew.
  const RoundtripMap chat{{"[ENV_VAR_VALUE_01]", "Yq7Wx3Er5Tz"}};
  ScrubResult plan = run("OTHER=[ENV_VAR_VALUE_01] Hk4Lm8Pq2Rs", &chat, {true});
  EXPECT_EQ(plan.clean_text, "OTHER=[ENV_VAR_VALUE_01] [ENV_VAR_VALUE_02]");
  EXPECT_EQ(reverse_substitute(plan.clean_text, plan.roundtrip_map).revealed_text, "OTHER=Yq7Wx3Er5Tz Hk4Lm8Pq2Rs");
}

// An env value that is not quoted runs to the line's end (or to a '#'
// after a blank), blanks at its end left out: none of it leaves in the first
// turn, and a later turn replaces the phrase, never one of its words alone.
// A name of letters and blanks is replaced where it begins a word, the rest
// of a longer word left after its placeholder.
TEST(RequestValues, EnvValuesRunToTheLineEndAndNamesCountWhereTheyBegin) {
  struct Case {
    const char* name;
    std::string earlier;
    std::string later;
    std::string earlier_leaves;
    std::string later_leaves;  // empty: as typed
  } cases[] = {
      {"a passphrase", "SMTP_PASS=correct horse battery staple  \nIs correct horse battery staple right?",
       "Is that correct? The correct horse battery staple, yes.",
       "SMTP_PASS=[ENV_VAR_VALUE_01]  \nIs [ENV_VAR_VALUE_01] right?",
       "Is that correct? The [ENV_VAR_VALUE_01], yes."},
      {"a comment after a blank", "SMTP_PASS=Wk7 pL9 qZ2 # the relay", "Wk7 pL9 qZ2 works",
       "SMTP_PASS=[ENV_VAR_VALUE_01] # the relay", "[ENV_VAR_VALUE_01] works"},
      {"a quoted name", "CONTACT=\"Anna Berg\"\nAsk Anna Bergmann, not Anna Berg.", "Ask Anna Bergmann or Anna Berg's team",
       "CONTACT=\"[ENV_VAR_VALUE_01]\"\nAsk [ENV_VAR_VALUE_01]mann, not [ENV_VAR_VALUE_01].",
       "Ask [ENV_VAR_VALUE_01]mann or [ENV_VAR_VALUE_01]'s team"},
      {"an unquoted name", "CONTACT=Anna Berg", "Ask Anna Bergmann", "CONTACT=[ENV_VAR_VALUE_01]",
       "Ask [ENV_VAR_VALUE_01]mann"},
      {"a quote never closed", "OPEN=\"Rt5#Yu8 more", "Rt5#Yu8 more or less", "OPEN=\"[ENV_VAR_VALUE_01]",
       "[ENV_VAR_VALUE_01] or less"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c.earlier).clean_text, c.earlier_leaves);
    EXPECT_EQ(later_turn(c.earlier, c.later), c.later_leaves.empty() ? c.later : c.later_leaves);
  }
  // A key and its '=' stand on one line: a heading's underline is none.
  for (const std::string text : {"NOTES\n=====\nrun it twice", "Setup\n=\nKEY =\nrun it twice"})
    EXPECT_EQ(run(text).clean_text, text);
}

// Names in real sentences of the languages that write endings onto words
// (and of those that write prefixes): the name leaves as its placeholder and
// the ending stays readable after it ("[ENV_VAR_VALUE_01]nak"); a Hangul name
// is carried from two syllables. In the request that caught them and in a
// later turn.
TEST(RequestValues, NamesWithTheirEndingsInSentencesOfEveryScript) {
  struct Case {
    const char* name;
    std::string line;
    std::string sentence;
    std::string value;
    std::string ending;  // written right after the name's placeholder
  } cases[] = {
      {"Hungarian", "CONTACT=\"Kovács Boglárka\"", "Kovács Boglárkának írtam Debrecenből", "Kovács Boglárka", "nak"},
      {"a Hungarian city", "HOME_CITY=Debrecen", "Debrecenben lakom", "Debrecen", "ben"},
      {"Finnish", "HOME_CITY=Tampere", "Asun Tampereella", "Tampere", "ella"},
      {"German", "PORT_CITY=Hamburg", "Hamburgs Hafen ist groß", "Hamburg", "s"},
      {"Turkish", "HOME_CITY=Ankara", "Yarın Ankaraya gidiyorum", "Ankara", "ya"},
      {"Polish", "CONTACT=Kowalski", "Pytałem Kowalskiego wczoraj", "Kowalski", "ego"},
      {"Swedish", "OWNER=Eriksson", "Erikssons bil står här", "Eriksson", "s"},
      {"Indonesian", "HOME_CITY=Jakarta", "Macetnya Jakartanya parah", "Jakarta", "nya"},
      {"a Korean name", "NAME=김민준", "김민준은 내일 와요. 김민준에게 전해 주세요.", "김민준", "은"},
      {"a Korean company", "EMPLOYER=삼성전자", "삼성전자에서 일해요", "삼성전자", "에서"},
      {"a two-syllable Korean city", "HOME_CITY=서울", "서울로 이사했어요", "서울", "로"},
      {"Georgian", "CONTACT=ნინო", "ნინოს მივწერე", "ნინო", "ს"},
      {"Armenian", "CONTACT=Արամ", "Արամին գրեցի", "Արամ", "ին"},
      {"Bengali", "HOME_CITY=ঢাকা", "আমি ঢাকায় থাকি", "ঢাকা", "য়"},
      {"Tamil", "HOME_CITY=சென்னை", "நான் சென்னையில் வசிக்கிறேன்", "சென்னை", "யில்"},
      {"Sinhala", "HOME_CITY=කොළඹ", "මම කොළඹට යනවා", "කොළඹ", "ට"},
      {"Mongolian", "HOME_CITY=Улаанбаатар", "Би Улаанбаатарт амьдардаг", "Улаанбаатар", "т"},
      {"Mongolian script", "CONTACT=ᠪᠠᠭᠠᠲᠤᠷ", "ᠪᠠᠭᠠᠲᠤᠷᠲᠤ ᠥᠭᠭᠦᠨ᠎ᠡ", "ᠪᠠᠭᠠᠲᠤᠷ", "ᠲᠤ"},
      {"Amharic", "CONTACT=አበበ", "ደብዳቤውን ለአበበም ሰጠሁ፤ የአበበ ቤት", "አበበ", "ም"},
      {"a Hebrew city", "HE_CITY=חיפה", "גרתי בחיפה, נסעתי לחיפה ומחיפה", "חיפה", ","},
      {"an Arabic city", "AR_CITY=الشارقة", "سافرت للشارقة وأحببت الشارقةَ", "الشارقة", "َ"},
      {"an Arabic name", "AR_NAME=أحمد", "قلت لأحمدَ، فأحمدُ هنا", "أحمد", "ُ"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScrubResult first = run(joined({c.line, c.sentence}));
    EXPECT_EQ(raw_in(first.clean_text, {c.value}), V{}) << first.clean_text;
    EXPECT_NE(first.clean_text.find("]" + c.ending), std::string::npos) << first.clean_text;
    EXPECT_EQ(reverse_substitute(first.clean_text, first.roundtrip_map).revealed_text, joined({c.line, c.sentence}));
    std::string leaves = later_turn(c.line, c.sentence);
    EXPECT_EQ(raw_in(leaves, {c.value}), V{}) << leaves;
    EXPECT_NE(leaves.find("]" + c.ending), std::string::npos) << leaves;
  }
  // One syllable identifies nothing; a name glued after a syllable is not it.
  EXPECT_EQ(later_turn("NAME=김", "김치를 먹었어요"), "김치를 먹었어요");
  EXPECT_EQ(later_turn("NAME=김민준", "박김민준호"), "박김민준호");
}

// A name or e-mail address carried in one form is found where a text writes
// it in another that Unicode counts as the same (composed or decomposed,
// full- or half-width, a ligature, any run of blanks between its words, any
// apostrophe, ß as SS, Greek capitals without their accents): in the request
// that caught it and in a later one. Each form found leaves as a placeholder
// of its own, exactly its own bytes, and comes back as typed.
TEST(CarriedValues, EveryFormUnicodeCountsAsTheSameIsReplaced) {
  struct Case {
    const char* name;
    std::string line;  // carries the value
    std::string form;  // the value as the later text writes it
  } cases[] = {
      {"composed, then decomposed", "CONTACT=Szabó Dániel", "Szabo\u0301 Da\u0301niel"},
      {"decomposed, then composed", "CONTACT=Szabo\u0301 Da\u0301niel", "Szabó Dániel"},
      {"Vietnamese composed, then decomposed", "CONTACT=Nguyễn Thị Minh",
       "Nguye\u0302\u0303n Thi\u0323 Minh"},
      {"Vietnamese decomposed, then composed", "CONTACT=Nguye\u0302\u0303n Thi\u0323 Minh", "Nguyễn Thị Minh"},
      {"Korean syllables, then jamo", "NAME=김민준", "\u1100\u1175\u11B7\u1106\u1175\u11AB\u110C\u116E\u11AB"},
      {"Korean jamo, then syllables", "NAME=\u1100\u1175\u11B7\u1106\u1175\u11AB\u110C\u116E\u11AB", "김민준"},
      {"full-width capitals", "CONTACT=Tomas Lindqvist", "ＴＯＭＡＳ ＬＩＮＤＱＶＩＳＴ"},
      {"half-width kana", "CONTACT=タナカ", "ﾀﾅｶ"},
      {"half-width kana with a voicing mark", "CONTACT=ダイスケ", "ﾀﾞｲｽｹ"},
      {"the IJ ligature", "CONTACT=IJzerman", "Ĳzerman"},
      {"a no-break space", "CONTACT=Mira Castell", "Mira\u00A0Castell"},
      {"two spaces", "CONTACT=Mira Castell", "Mira  Castell"},
      {"a line end", "CONTACT=Mira Castell", "Mira\nCastell"},
      {"a typographic apostrophe", "CONTACT=Siobhan O'Brien", "Siobhan O’Brien"},
      {"a modifier apostrophe", "CONTACT=Siobhan O’Brien", "Siobhan Oʼbrien"},
      {"ß in capitals", "CONTACT=Jürgen Groß", "JÜRGEN GROSS"},
      {"Greek capitals without accents", "CONTACT=Νίκος Παπαδόπουλος", "ΝΙΚΟΣ ΠΑΠΑΔΟΠΟΥΛΟΣ"},
      {"an e-mail address in full width", "ADMIN_MAIL=mira.castell@example.com", "ｍｉｒａ．ｃａｓｔｅｌｌ＠ｅｘａｍｐｌｅ．ｃｏｍ"},
  };
  auto holds = [](const ScrubResult& r, const std::string& value) {
    return std::ranges::any_of(r.roundtrip_map, [&](const auto& kv) { return kv.second == value; });
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string said = "I wrote to " + c.form + " yesterday; " + c.form + "に伝えて.";
    // The request that catches the value.
    ScrubResult first = run(joined({c.line, said}));
    EXPECT_EQ(raw_in(first.clean_text, {c.form}), V{}) << first.clean_text;
    EXPECT_TRUE(holds(first, c.form)) << first.clean_text;
    EXPECT_EQ(reverse_substitute(first.clean_text, first.roundtrip_map).revealed_text, joined({c.line, said}));
    // A later request that holds only the chat's values.
    ScrubResult alone = run(c.line);
    ScrubResult later = run(said, &alone.roundtrip_map);
    EXPECT_EQ(raw_in(later.clean_text, {c.form}), V{}) << later.clean_text;
    EXPECT_TRUE(holds(later, c.form)) << later.clean_text;
    EXPECT_EQ(reverse_substitute(later.clean_text, later.roundtrip_map).revealed_text, said);
  }
}

// A place inside what a character or a run of them became in the normal
// form stands for the whole of them: a match never holds part of a
// character, and never leaves part of what it was made from (a ligature,
// a letter and its marks, a run of blanks) out.
TEST(CarriedValues, ANormalFormMatchCoversWholeCharacters) {
  expect_leaves_as({
      {"Mira Castell", "Mira \u00A0 \n Castell met her", "[CARRIED_02] met her"},
      {"Mira Castell", "Mira\u00ADCastell? Mira Cas\u00ADtell!", "Mira\u00ADCastell? [CARRIED_02]!"},
      {"Zoë Quintal", "Zoe\u0308 Quintal", "[CARRIED_02]"},
      {"Zoe Quintal", "Zoe\u0308 Quintal", ""},
      {"Eﬁrat Nalbant", "EFIRAT NALBANT and Eﬁrat Nalbantın", "[CARRIED_02] and [CARRIED_01]ın"},
      {"Fiona Lake", "ﬁona Lake", "[CARRIED_02]"},
      {"Iona Lake", "ﬁona Lake", ""},
      {"Anna Ef", "Anna Eﬃ wrote", "[CARRIED_02] wrote"},
      {"Kovács Boglárka", "Kova\u0301cs Bogla\u0301rka\u0301nak", "[CARRIED_02]nak"},
  });
}

// A one-word name that is also an ordinary word (Will, Mark, Grace) is found
// only in capitals or in its own case, and with an ending only where the
// ending keeps that case: the words of an ordinary paragraph leave as
// written, in the request that carried the names and in a later one. A name
// of two words, or one in a script without case, is found in any case as
// before.
TEST(CarriedValues, OrdinaryWordsBesideCarriedWordNamesStayAsWritten) {
  const std::string names = "NAME_1=Will\nNAME_2=Mark\nNAME_3=Grace\nNAME_4=Bill\nNAME_5=Rose\nNAME_6=Hope";
  const std::string paragraph =
      "The market will open at nine, and our marketing team marked the billion-dollar billing plan as hopeful. "
      "It was a graceful quarter: roses rose in price, the bill passed with grace and we will see who is willing. "
      "Will and Mark met Grace, Bill, Rose and Hope; MARK signed, Markin wrote, MARKet stays.";
  const std::string words =
      "The market will open at nine, and our marketing team marked the billion-dollar billing plan as hopeful. "
      "It was a graceful quarter: roses rose in price, the bill passed with grace and we will see who is willing. ";
  const std::string clean =
      words +
      "[ENV_VAR_VALUE_06] and [ENV_VAR_VALUE_05] met [ENV_VAR_VALUE_04], [ENV_VAR_VALUE_03], [ENV_VAR_VALUE_02] and "
      "[ENV_VAR_VALUE_01]; [ENV_VAR_VALUE_07] signed, [ENV_VAR_VALUE_05]in wrote, MARKet stays.";
  ScrubResult first = run(joined({names, paragraph}));
  auto pieces = message_ranges(first.clean_text);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(first.clean_text.substr(pieces[1].first),
            words +
                "[ENV_VAR_VALUE_07] and [ENV_VAR_VALUE_01] met [ENV_VAR_VALUE_06], [ENV_VAR_VALUE_05], "
                "[ENV_VAR_VALUE_04] and [ENV_VAR_VALUE_03]; [ENV_VAR_VALUE_02] signed, [ENV_VAR_VALUE_01]in wrote, "
                "MARKet stays.");
  EXPECT_EQ(reverse_substitute(first.clean_text, first.roundtrip_map).revealed_text, joined({names, paragraph}));
  EXPECT_EQ(later_turn(names, paragraph), clean);
  ScrubResult alone = run(names);
  ScrubResult later = run(paragraph, &alone.roundtrip_map);
  EXPECT_EQ(later.clean_text, clean);
  EXPECT_EQ(reverse_substitute(later.clean_text, later.roundtrip_map).revealed_text, paragraph);
  // Still found in any case: two words, a script without case, an ordinary
  // lower-case word.
  EXPECT_EQ(later_turn("CONTACT=Mark Will", "mark will and MARK WILL"), "[ENV_VAR_VALUE_03] and [ENV_VAR_VALUE_02]");
  EXPECT_EQ(later_turn("CONTACT=김민준", "김민준에게"), "[ENV_VAR_VALUE_01]에게");
  EXPECT_EQ(later_turn("DB_USER=postgres", "POSTGRES, Postgres"), "[ENV_VAR_VALUE_03], [ENV_VAR_VALUE_02]");
}

// A value under an env key that names no person, place, organisation or
// secret (ENV, BRANCH, STORE) is a setting: it stands only whole, so the
// words of technical prose that begin with it leave as written; a name's
// key keeps the name where it begins a word.
TEST(CarriedValues, TechnicalProseKeepsItsWordsThatBeginWithASetting) {
  const std::string settings = "ENV=Prod\nBRANCH=Main\nSTORE=Data";
  const std::string prose =
      "Production builds read the Database and Datasets from the main branch; Maintenance windows keep "
      "production and Products apart. Mainline merges prod data nightly. Deploy Main to Prod, back up Data, "
      "and PROD stays PROD.";
  const std::string clean =
      "Production builds read the Database and Datasets from the main branch; Maintenance windows keep "
      "production and Products apart. Mainline merges prod data nightly. Deploy [ENV_VAR_VALUE_02] to "
      "[ENV_VAR_VALUE_03], back up [ENV_VAR_VALUE_01], and [ENV_VAR_VALUE_04] stays [ENV_VAR_VALUE_04].";
  EXPECT_EQ(later_turn(settings, prose), clean);
  ScrubResult first = run(joined({settings, prose}));
  EXPECT_EQ(reverse_substitute(first.clean_text, first.roundtrip_map).revealed_text, joined({settings, prose}));
  // A name's key: where it begins a word.
  EXPECT_EQ(later_turn("HOME_CITY=Prodan", "Prodanovo, Prodan"), "[ENV_VAR_VALUE_01]ovo, [ENV_VAR_VALUE_01]");
  // Which keys name someone, somewhere or a secret.
  for (std::string_view key : {"NAME_1", "CONTACT", "HOME_CITY", "USERNAME", "AUTHOR", "COMPANY", "ORG_ID",
                               "DB_PASSWORD", "API_TOKEN", "APIKEY", "SMTP_PASS", "MAIL_FROM"})
    EXPECT_TRUE(key_names_someone_or_a_secret(key)) << key;
  for (std::string_view key : {"ENV", "BRANCH", "STORE", "MODE", "LOG_LEVEL", "DOMAIN", "REGION_2X", "STAGE"})
    EXPECT_EQ(key_names_someone_or_a_secret(key), key == "REGION_2X") << key;
}

// Of a value found as written and another found in another case at one
// place, the longer is kept: the shorter would leave the rest of the longer
// one raw.
TEST(CarriedValues, TheLongerOfTwoValuesFoundAtOnePlaceIsKept) {
  // As written the longer (a secret), in another case the shorter (a name).
  LiteralSet secret_first({"Kestrel Wing#42", "KESTREL WING"});
  EXPECT_EQ(hits(secret_first, "call Kestrel Wing#42 now"), (Hits{{"Kestrel Wing#42", 0}}));
  // In another case the longer (an e-mail address), as written the shorter.
  LiteralSet mail_first({"ops7team", "OPS7TEAM@EXAMPLE.COM"});
  EXPECT_EQ(hits(mail_first, "mail ops7team@example.com now"), (Hits{{"ops7team@example.com", 1}}));
  // Through a scrub: nothing of the secret is left.
  const RoundtripMap base{{"[ENV_VAR_VALUE_01]", "KESTREL WING"}, {"[ENV_VAR_VALUE_02]", "Kestrel Wing#42"}};
  ScrubResult r = run("call Kestrel Wing#42 now", &base);
  EXPECT_EQ(r.clean_text, "call [ENV_VAR_VALUE_02] now");
}

// The Turkish dotless ı is i in a name's normal form, as İ is: a carried
// name typed with it, or with capitals that write it as I, is replaced.
TEST(CarriedValues, TurkishDotlessIIsFoldedWithI) {
  expect_leaves_as({
      {"Izmir Alsancak", "ızmır alsancak'ta", "[CARRIED_02]'ta"},
      {"İzmir Körfezi", "ızmır körfezi, IZMIR KÖRFEZI", "[CARRIED_03], [CARRIED_02]"},
      {"Işık", "IŞIK geldi", "[CARRIED_02] geldi"},
      {"izmir", "ızmır", "[CARRIED_02]"},
  });
}

}  // namespace
}  // namespace zv::services::privacy_filter::scrub
