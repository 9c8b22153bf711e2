#include "services/privacy_filter/scrub.h"

#include <gtest/gtest.h>

#include "base/crypto.h"

namespace zv::services::privacy_filter::scrub {
namespace {

using V = std::vector<std::string>;

ScrubResult run(std::string_view text, V layers = {"global"}) {
  auto r = scrub_with_layers(text, layers);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
  return r ? std::move(*r) : ScrubResult{};
}

struct ScrubCase {
  std::string text;
  V layers;
  std::string clean;
  uint32_t pii_count;
};

TEST(Scrub, PriorityAndPlaceholderExamples) {
  const std::vector<ScrubCase> cases = {
      {"10.1.2.3", {"global"}, "[IPV4_PRIVATE_01]", 1},
      {"+1 123-45-6789", {"global"}, "[PHONE_E164_01]", 1},
      {"Phone: 6123 4567", {"country:SG", "country:NO"}, "Phone: [SG_PHONE_LOCAL_01]", 1},
      {"api_key=abcdefghijklmnopqrstuv", {"global"}, "api_key=[GENERIC_API_KEY_01]", 1},
      {"card 4111 1111 1111 1111", {"country:NO"}, "card [CREDIT_CARD_01]", 1},
      {"a@x.io b@x.io a@x.io", {}, "[EMAIL_01] [EMAIL_02] [EMAIL_01]", 3},
      // A value its label found is replaced where it stands bare in the same
      // text too, under the same placeholder.
      {"Org.nr: 123 456 785 and 123 456 785", {"country:NO"},
       "Org.nr: [NO_ORGANIZATION_NUMBER_01] and [NO_ORGANIZATION_NUMBER_01]", 2},
      {"nothing to see", {}, "nothing to see", 0},
  };
  for (const auto& c : cases) {
    auto r = run(c.text, c.layers);
    EXPECT_EQ(r.clean_text, c.clean) << c.text;
    EXPECT_EQ(r.pii_count, c.pii_count) << c.text;
  }
}

// A later text of a turn goes on from the turn's map: a value it holds keeps
// its placeholder (whichever row finds it again), a new one counts on from
// the label's highest counter (not from how many it has).
TEST(Scrub, PlaceholdersGoOnFromABaseMap) {
  const RoundtripMap base{{"[EMAIL_01]", "a@x.io"}, {"[EMAIL_03]", "c@x.io"}, {"[IPV4_PUBLIC_01]", "203.0.113.7"},
                          {"[PERSON_01]", "d@x.io"}};
  auto r = scrub_with_layers("c@x.io d@x.io a@x.io 203.0.113.7 198.51.100.2", V{"global"}, {}, {}, &base);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->clean_text, "[EMAIL_03] [PERSON_01] [EMAIL_01] [IPV4_PUBLIC_01] [IPV4_PUBLIC_02]");
  RoundtripMap grown = base;
  grown.emplace("[IPV4_PUBLIC_02]", "198.51.100.2");
  EXPECT_EQ(r->roundtrip_map, grown);
  EXPECT_EQ(r->roundtrip_map_hash, crypto::sha256_hex(map_json(grown)));
  EXPECT_EQ(r->pii_count, 5u);
}

// The first turn replaces the whole value, whatever script it is glued to
// and whatever quotes or '#' an env line holds; the map keeps the bare value
// (so a later turn finds it without its quotes) and the answer comes back
// exactly as written. Counters are given from the end of the text.
TEST(Scrub, GluedAndQuotedValuesLeaveNothingInTheFirstTurn) {
  struct Case {
    std::string text;
    std::string clean;
    RoundtripMap map;
  };
  const std::vector<Case> cases = {
      {"連絡先メールはsuzuki.ken@example.jpです", "連絡先メールは[EMAIL_01]です",
       {{"[EMAIL_01]", "suzuki.ken@example.jp"}}},
      {"邮箱是wang.fang@example.cn。", "邮箱是[EMAIL_01]。", {{"[EMAIL_01]", "wang.fang@example.cn"}}},
      {"علىomar.h@example.ae", "على[EMAIL_01]", {{"[EMAIL_01]", "omar.h@example.ae"}}},
      {"пишите на ivan@example.ru или наivan.p@example.ru", "пишите на [EMAIL_02] или на[EMAIL_01]",
       {{"[EMAIL_02]", "ivan@example.ru"}, {"[EMAIL_01]", "ivan.p@example.ru"}}},
      {"mail alice.b+x@example.co.uk now", "mail [EMAIL_01] now", {{"[EMAIL_01]", "alice.b+x@example.co.uk"}}},
      {"SMTP_PASS=Wk7#pL9qZ2\nFOO=bar # note", "SMTP_PASS=[ENV_VAR_VALUE_02]\nFOO=[ENV_VAR_VALUE_01] # note",
       {{"[ENV_VAR_VALUE_02]", "Wk7#pL9qZ2"}, {"[ENV_VAR_VALUE_01]", "bar"}}},
      {"DB_PASS=\"Zq4#mW8!tR2v\"\nMAIL_PASSWORD='Yx7Lk2Pq9Ws4'",
       "DB_PASS=\"[ENV_VAR_VALUE_02]\"\nMAIL_PASSWORD='[ENV_VAR_VALUE_01]'",
       {{"[ENV_VAR_VALUE_02]", "Zq4#mW8!tR2v"}, {"[ENV_VAR_VALUE_01]", "Yx7Lk2Pq9Ws4"}}},
  };
  for (const auto& c : cases) {
    auto r = run(c.text);
    EXPECT_EQ(r.clean_text, c.clean) << c.text;
    EXPECT_EQ(r.roundtrip_map, c.map) << c.text;
    EXPECT_EQ(reverse_substitute(r.clean_text, r.roundtrip_map).revealed_text, c.text);
  }
  // Carried bare, a quoted value is found again without its quotes.
  auto first = run("MAIL_PASSWORD='Yx7Lk2Pq9Ws4'");
  auto later = scrub_with_layers("I pasted Yx7Lk2Pq9Ws4 into the mail client", V{"global"}, {}, {}, &first.roundtrip_map);
  ASSERT_TRUE(later) << later.error();
  EXPECT_EQ(later->clean_text, "I pasted [ENV_VAR_VALUE_01] into the mail client");
}

// A user's pattern reads its word boundaries the same way.
TEST(Scrub, CustomPatternBoundariesStandAtScriptJunctions) {
  auto re = Regex::compile(R"(\bPROJ-\d{4}\b)");
  ASSERT_TRUE(re) << re.error();
  const std::vector<CustomPattern> custom = {{"ticket", "TICKET", &*re, R"(\bPROJ-\d{4}\b)"}};
  auto r = scrub_with_layers("案件PROJ-1234について, XPROJ-5678", V{"global"}, custom);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->clean_text, "案件[TICKET_01]について, XPROJ-5678");
}

TEST(Scrub, RepeatedValuesShareAPlaceholderAndHashesAreExact) {
  auto r = run("203.0.113.7 and 198.51.100.2 and 203.0.113.7");
  EXPECT_EQ(r.clean_text, "[IPV4_PUBLIC_01] and [IPV4_PUBLIC_02] and [IPV4_PUBLIC_01]");
  EXPECT_EQ(r.roundtrip_map, (RoundtripMap{{"[IPV4_PUBLIC_01]", "203.0.113.7"}, {"[IPV4_PUBLIC_02]", "198.51.100.2"}}));
  EXPECT_EQ(r.roundtrip_map_hash, "9935caa745102c5a56c5a5d8e13afe48695a77be751c7d104b88c4f5b91f54b5");
  EXPECT_EQ(r.category_counts, (std::map<std::string, uint32_t>{{"IPV4_PUBLIC", 3}}));
  EXPECT_EQ(r.pii_count, 3u);
  EXPECT_EQ(r.query_hash, crypto::sha256_hex("203.0.113.7 and 198.51.100.2 and 203.0.113.7"));
  EXPECT_EQ(r.clean_query_hash, crypto::sha256_hex(r.clean_text));
  ASSERT_EQ(r.redaction_log.size(), 3u);
  EXPECT_EQ(r.redaction_log[0].start, 33u);  // replacements run from the end
  EXPECT_EQ(r.source_of(r.redaction_log[0]).layer, "global");
  EXPECT_EQ(r.source_of(r.redaction_log[0]).entity_type, "ip_address");
  EXPECT_EQ(r.placeholder_of(r.redaction_log[0]), "[IPV4_PUBLIC_01]");
  EXPECT_EQ(r.placeholder_of(r.redaction_log[1]), "[IPV4_PUBLIC_02]");
}

TEST(Scrub, EmptyTextHasKnownDigests) {
  auto r = run("");
  EXPECT_EQ(r.clean_text, "");
  EXPECT_EQ(r.pii_count, 0u);
  EXPECT_TRUE(r.category_counts.empty());
  EXPECT_EQ(r.roundtrip_map_hash, "44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a");
  EXPECT_EQ(r.query_hash, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(r.clean_query_hash, r.query_hash);
  EXPECT_EQ(r.active_layer_manifest.layer_hash, "703b7cf1383b8129bfd3dd64329d05709ef945e3375afcc92f5faf3975820cee");
}

TEST(Scrub, SameValueUnderTwoLabelsGetsTwoPlaceholders) {
  // 10.0.0.1 alone is IPV4_PRIVATE; inside a URL with credentials it is part
  // of that match instead.
  auto r = run("host 10.0.0.1 https://u:p@10.0.0.1/x");
  EXPECT_EQ(r.clean_text, "host [IPV4_PRIVATE_01] [URL_WITH_CREDS_01]");
}

TEST(Scrub, CountersGrowPastTwoDigits) {
  std::string text;
  for (int i = 0; i < 100; ++i) text += "u" + std::to_string(i) + "@ex.com ";
  auto r = run(text);
  EXPECT_EQ(r.clean_text.rfind("[EMAIL_100] ", 0), 0u);
  EXPECT_EQ(r.roundtrip_map.at("[EMAIL_100]"), "u0@ex.com");
  EXPECT_EQ(r.roundtrip_map.at("[EMAIL_01]"), "u99@ex.com");
}

TEST(Scrub, MapJsonEscapesOnlyWhatItMust) {
  RoundtripMap m{{"[B_01]", "q\"\\\n\t\x01\x1f é/"}, {"[A_01]", "x"}};
  EXPECT_EQ(map_json(m), R"({"[A_01]":"x","[B_01]":"q\"\\\n\t\u0001\u001f é/"})");
  EXPECT_EQ(map_json({}), "{}");
}

TEST(Scrub, InvalidUtf8FailsInsteadOfPassingThrough) {
  auto r = scrub_with_layers("a@b.io \xff\xfe", V{"global"});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().rfind("scrub_failed: ", 0), 0u) << r.error();
}

TEST(Scrub, BacktrackingBudgetFailsTheScrub) {
  // A user's pattern with nested repeats that cannot end in a match; the
  // search gives up and the scrub fails rather than return the text unscanned.
  // Each start in a run of n letters has 2^(n-1) ways to split it between the
  // repeats, so 64 letters already need far more steps than any budget allows.
  auto runaway = Regex::compile("(a+)+\\d");
  ASSERT_TRUE(runaway.has_value());
  const std::vector<CustomPattern> custom = {{"runaway", "RUNAWAY", &*runaway}};
  std::string text(5000, 'a');
  auto r = scrub_with_layers(text, V{"global"}, custom);
  ASSERT_FALSE(r.has_value()) << "a search with no end was reported as finished";
  EXPECT_NE(r.error().find("backtracking limit"), std::string::npos) << r.error();
}

// ---- a conversation's messages, joined ----

std::string joined(const V& messages) {
  std::string out;
  for (size_t i = 0; i < messages.size(); ++i) out += (i > 0 ? std::string(kScrubDelimiter) : "") + messages[i];
  return out;
}

V pieces_of(std::string_view clean) {
  V out;
  for (const auto& [start, end] : message_ranges(clean)) out.emplace_back(clean.substr(start, end - start));
  return out;
}

TEST(Scrub, EveryPatternMatchesWithinOneMessage) {
  // Patterns that can read the joint (a custom `.*`, a built-in row's
  // negated class or dot-all) would take it, and the messages around it,
  // into one placeholder; a message is scanned as a text of its own, its
  // start a line start, while one value keeps one placeholder throughout.
  struct Case {
    std::string what;
    V messages;
    V custom;  // sources
    V clean;
  };
  const std::vector<Case> cases = {
      {"custom b.*c",
       {"You are a helpful assistant.", "bravo first", "Noted.", "then charlie second"},
       {"b.*c"},
       {"You are a helpful assistant.", "bravo first", "Noted.", "then charlie second"}},
      {"custom b.*c within messages",
       {"bob calls", "no match", "a bc b and c"},
       {"b.*c"},
       {"[CUSTOM_02]alls", "no match", "a [CUSTOM_01]"}},
      {"custom (.*a){20}",
       {"a a a a a a a a", "banana banana", "a a a a a a a a a"},
       {"(.*a){20}"},
       {"a a a a a a a a", "banana banana", "a a a a a a a a a"}},
      {"private key split over two messages",
       {"-----BEGIN RSA PRIVATE KEY-----\nMIIB", "-----END RSA PRIVATE KEY----- ok"},
       {},
       {"-----BEGIN RSA PRIVATE KEY-----\nMIIB", "-----END RSA PRIVATE KEY----- ok"}},
      {"address with credentials split over two messages",
       {"see https://ann:pw", "@files.example now"},
       {},
       {"see https://ann:pw", "@files.example now"}},
      {"a value at the end of one message and the start of the next",
       {"setup\nTOKEN=abc", "def and more"},
       {},
       {"setup\nTOKEN=[ENV_VAR_VALUE_01]", "def and more"}},
      {"a message starts a line",
       {"hello", "TOKEN=abc123"},
       {},
       {"hello", "TOKEN=[ENV_VAR_VALUE_01]"}},
      {"one value, one placeholder across messages",
       {"mail kari@example.no", "and ola@example.no", "again kari@example.no"},
       {},
       {"mail [EMAIL_01]", "and [EMAIL_02]", "again [EMAIL_01]"}},
      {"empty messages keep their places", {"", "a@x.io", ""}, {}, {"", "[EMAIL_01]", ""}},
  };
  for (const auto& c : cases) {
    std::vector<Regex> regexes;
    for (const auto& source : c.custom) {
      auto re = Regex::compile(source);
      ASSERT_TRUE(re) << source;
      regexes.push_back(std::move(*re));
    }
    std::vector<CustomPattern> custom;
    for (size_t k = 0; k < regexes.size(); ++k) custom.push_back({c.custom[k], "CUSTOM", &regexes[k], c.custom[k]});
    std::string text = joined(c.messages);
    auto r = scrub_with_layers(text, V{"global"}, custom);
    ASSERT_TRUE(r) << c.what << ": " << r.error();
    EXPECT_EQ(pieces_of(r->clean_text), c.clean) << c.what;
    for (const auto& [placeholder, value] : r->roundtrip_map)
      EXPECT_EQ(value.find('\0'), std::string::npos) << c.what << ": " << placeholder << " holds a joint";
    EXPECT_EQ(r->query_hash, crypto::sha256_hex(text)) << c.what;
    // A memo left at the last message and taken by a scrub of the same text
    // gives the same result.
    ScanMemo memo;
    size_t last = message_ranges(text).back().first;
    ASSERT_TRUE(scrub_with_layers(text, V{"global"}, custom, {nullptr, &memo, last}));
    auto again = scrub_with_layers(text, V{"global"}, custom, {&memo, nullptr, 0});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->clean_text, r->clean_text) << c.what;
  }
}

// ---- merge ----

TEST(Merge, SpansBecomePlaceholdersAroundRegexRedactions) {
  std::string input = "Mail a@x.io to Kari Nordmann, cc a@x.io";
  auto base = run(input);
  ASSERT_EQ(base.pii_count, 2u);
  size_t at = input.find("Kari");
  auto r = merge_sidecar_spans(input, base, {{"PERSON", at, at + 13, "Kari Nordmann"}});
  EXPECT_EQ(r.clean_text, "Mail [EMAIL_01] to [PERSON_01], cc [EMAIL_01]");
  EXPECT_EQ(r.pii_count, 2u);  // distinct map entries after a merge
  EXPECT_EQ(r.category_counts.at("PERSON"), 1u);
  EXPECT_EQ(r.roundtrip_map_hash, crypto::sha256_hex(map_json(r.roundtrip_map)));
  EXPECT_EQ(r.clean_query_hash, crypto::sha256_hex(r.clean_text));
  EXPECT_EQ(r.query_hash, base.query_hash);
  EXPECT_EQ(r.source_of(r.redaction_log.back()).layer, "parser-overlay:ner");
  EXPECT_EQ(r.placeholder_of(r.redaction_log.back()), "[PERSON_01]");
  EXPECT_EQ(r.redaction_log.back().start, std::string("Mail [EMAIL_01] to ").size());
}

TEST(Merge, OverlapRulesAndCounterContinuation) {
  std::string input = "b@x.io c@x.io and d@x.io";
  auto base = run(input);  // [EMAIL_01]=d, [EMAIL_02]=c, [EMAIL_03]=b
  ASSERT_EQ(base.roundtrip_map.size(), 3u);
  // Inside a redaction: dropped. Touching one at its end: kept.
  auto inside = merge_sidecar_spans(input, base, {{"PERSON", 0, 1, "b"}});
  EXPECT_EQ(inside.clean_text, base.clean_text);
  EXPECT_EQ(inside.pii_count, base.pii_count);
  size_t and_pos = input.find("and");
  auto r = merge_sidecar_spans(input, base,
                               {{"EMAIL", and_pos, and_pos + 3, "and"},        // new value: counter continues
                                {"EMAIL", 7, 13, "c@x.io"}});                  // overlaps regex: dropped
  EXPECT_EQ(r.clean_text, "[EMAIL_03] [EMAIL_02] [EMAIL_04] [EMAIL_01]");
  // Same category and text as an existing pair reuses its placeholder.
  std::string input2 = "b@x.io says b@x.io";
  auto base2 = run("b@x.io says hi");
  auto reuse = merge_sidecar_spans(input2, base2, {{"EMAIL", 12, 18, "b@x.io"}});
  EXPECT_EQ(reuse.clean_text, "[EMAIL_01] says [EMAIL_01]");
}

TEST(Merge, SpansReachingIntoAJointAreDropped) {
  std::string input = "Ola" + std::string(kScrubDelimiter) + "Nordmann";
  auto base = run(input);
  size_t second = input.find("Nordmann");
  auto r = merge_sidecar_spans(input, base,
                               {{"PERSON", 0, second + 8, input},
                                {"PERSON", 2, 5, input.substr(2, 3)},
                                {"PERSON", 5, 9, input.substr(5, 4)},
                                {"PERSON", second, second + 8, "Nordmann"}});
  EXPECT_EQ(r.clean_text, "Ola" + std::string(kScrubDelimiter) + "[PERSON_01]");
  EXPECT_EQ(r.roundtrip_map, (RoundtripMap{{"[PERSON_01]", "Nordmann"}}));
  // A category that would write a joint into the clean text through its
  // placeholder is no span either.
  std::string odd = "X" + std::string(kScrubDelimiter) + "Y";
  auto none = merge_sidecar_spans(input, base, {{odd, 0, 3, "Ola"}});
  EXPECT_EQ(none.clean_text, input);
  EXPECT_EQ(message_ranges(none.clean_text).size(), 2u);
}

TEST(Merge, OverlappingSpansKeepTheFirst) {
  std::string input = "Ola Nordmann here";
  auto base = run(input);
  auto r = merge_sidecar_spans(input, base, {{"PERSON", 0, 12, "Ola Nordmann"}, {"PERSON", 4, 12, "Nordmann"}});
  EXPECT_EQ(r.clean_text, "[PERSON_01] here");
  EXPECT_EQ(r.pii_count, 1u);
}

// A value the sidecar names in one message of a request is replaced wherever
// it counts in the request's other messages and its own (a name where it
// begins a word, its ending left after it, in any case), with the same
// placeholder (one of its own where written in other capitals, so that it
// comes back as typed), unless too short to identify anything alone or
// inside a regex redaction; one that reaches into a redaction leaves with it
// as one placeholder of the pattern's kind. A later turn carries it as one
// of the chat's values.
TEST(Merge, NamedValuesStandRequestWide) {
  struct Case {
    const char* name;
    V messages;
    std::string category;
    size_t named_in;  // the message whose last occurrence of `value` the sidecar names
    std::string value;
    V clean;
    bool carried = true;  // identifies something alone
  } cases[] = {
      {"a name named in a later message",
       {"Anna Berg asked for the Q3 numbers; Anna Bergmann did not.", "Here they are.", "Send them to Anna Berg by Friday."},
       "PERSON", 2, "Anna Berg",
       {"[PERSON_01] asked for the Q3 numbers; [PERSON_01]mann did not.", "Here they are.",
        "Send them to [PERSON_01] by Friday."}},
      {"a name in capitals and with an ending",
       {"MIRA CASTELL signed; Mira Castellnak írtam.", "Noted.", "Ask Mira Castell."}, "PERSON", 2, "Mira Castell",
       {"[PERSON_02] signed; [PERSON_01]nak írtam.", "Noted.", "Ask [PERSON_01]."}},
      {"in its own message and glued to Japanese", {"田中さんに送りました。", "Noted.", "田中 said yes, 田中"}, "PERSON", 2,
       "田中", {"[PERSON_01]さんに送りました。", "Noted.", "[PERSON_01] said yes, [PERSON_01]"}},
      {"a short name only where named", {"Ola called.", "Ola again"}, "PERSON", 1, "Ola", {"Ola called.", "[PERSON_01] again"}, false},
      {"not inside a regex redaction", {"Write to Bergen.Office@example.no about Bergen", "Bergen it is"}, "LOCATION", 1,
       "Bergen", {"Write to [EMAIL_01] about [LOCATION_01]", "[LOCATION_01] it is"}},
      {"reaching into a regex redaction: one placeholder for both, the pattern's kind",
       {"Anna Berg called.", "Write to Anna Bergmann@x.io, see /home/x/Anna Berg"}, "PERSON", 0, "Anna Berg",
       {"[PERSON_01] called.", "Write to [EMAIL_02], see [REPO_PATH_ABSOLUTE_02]"}},
  };
  auto joined = [](const V& messages) {
    std::string out;
    for (size_t i = 0; i < messages.size(); ++i) out += (i > 0 ? std::string(kScrubDelimiter) : "") + messages[i];
    return out;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string input = joined(c.messages);
    size_t at = message_ranges(input)[c.named_in].first + c.messages[c.named_in].rfind(c.value);
    ScrubResult r = merge_sidecar_spans(input, run(input), {{c.category, at, at + c.value.size(), c.value}});
    EXPECT_EQ(r.clean_text, joined(c.clean));
    EXPECT_EQ(r.roundtrip_map.at("[" + c.category + "_01]"), c.value);
    EXPECT_EQ(r.pii_count, r.roundtrip_map.size());
    EXPECT_EQ(r.clean_query_hash, crypto::sha256_hex(r.clean_text));
    EXPECT_EQ(reverse_substitute(r.clean_text, r.roundtrip_map).revealed_text, input);
    // The next turn: the same messages and a question, the sidecar naming
    // nothing; the value leaves as the chat's placeholder wherever it counts.
    V later = c.messages;
    later.push_back("Did " + c.value + " answer?");
    auto next = scrub_with_layers(joined(later), V{"global"}, {}, {}, &r.roundtrip_map);
    ASSERT_TRUE(next) << next.error();
    V later_clean = c.carried ? c.clean : c.messages;
    later_clean.push_back("Did " + (c.carried ? "[" + c.category + "_01]" : c.value) + " answer?");
    EXPECT_EQ(next->clean_text, joined(later_clean));
  }
}

// A named value's place that holds a regex redaction whole takes it over, as
// a chat's value does in a scrub: nothing of the value leaves beside the
// pattern's placeholder, and the redaction is no longer logged nor counted.
TEST(Merge, APlaceHoldingARedactionTakesItOver) {
  // Too short to be carried into the first message on its own.
  const char* source = R"(Ola(?= 7 asked))";
  auto re = Regex::compile(source);
  ASSERT_TRUE(re) << re.error();
  const std::vector<CustomPattern> custom = {{"kin", "KIN", &*re, source}};
  const std::string joint(kScrubDelimiter);
  std::string input = "Kari Ola 7 called." + joint + "Kari Ola 7 asked";
  auto base = scrub_with_layers(input, V{"global"}, custom);
  ASSERT_TRUE(base) << base.error();
  ASSERT_EQ(base->clean_text, "Kari Ola 7 called." + joint + "Kari [KIN_01] 7 asked");
  auto r = merge_sidecar_spans(input, *base, {{"PERSON", 0, 10, "Kari Ola 7"}});
  EXPECT_EQ(r.clean_text, "[PERSON_01] called." + joint + "[PERSON_01] asked");
  EXPECT_EQ(r.category_counts, (std::map<std::string, uint32_t>{{"PERSON", 2}}));
  EXPECT_EQ(r.redaction_log.size(), 2u);
  EXPECT_EQ(r.pii_count, r.roundtrip_map.size());
  EXPECT_EQ(reverse_substitute(r.clean_text, r.roundtrip_map).revealed_text, input);
}

// A span that holds placeholder-shaped text, or reaches into it, is cut
// around it as the scrub cuts a match: the name leaves as its placeholder
// beside the quoted text, wherever else it stands in the request too, and
// the text comes back as typed.
TEST(Merge, ASpanIsCutAroundPlaceholderShapedText) {
  const std::string joint(kScrubDelimiter);
  std::string input = "Call Mira Castell [ID_01] today." + joint + "Mira Castell[REF_02] said so.";
  const std::string clean =
      "Call [PERSON_01] [QUOTED_PLACEHOLDER_02] today." + joint + "[PERSON_01][QUOTED_PLACEHOLDER_01] said so.";
  size_t at = input.find("Mira");
  for (size_t end : {input.find(" today"), input.find("_01]")}) {
    SCOPED_TRACE(input.substr(at, end - at));
    auto r = merge_sidecar_spans(input, run(input), {{"PERSON", at, end, input.substr(at, end - at)}});
    EXPECT_EQ(r.clean_text, clean);
    EXPECT_EQ(r.roundtrip_map.at("[PERSON_01]"), "Mira Castell");
    EXPECT_EQ(reverse_substitute(r.clean_text, r.roundtrip_map).revealed_text, input);
  }
}

// ---- reverse ----

TEST(Reverse, RestoresKnownPlaceholdersAndCountsTheRest) {
  RoundtripMap map{{"[PHONE_E164_01]", "+47 2222 3333"}};
  auto r = reverse_substitute("Call [PHONE_E164_01] or [PHONE_E164_07]", map);
  EXPECT_EQ(r.revealed_text, "Call +47 2222 3333 or [PHONE_E164_07]");
  EXPECT_EQ(r.unmapped_placeholder_count, 1u);
  EXPECT_EQ(r.paraphrased_away_count, 0u);

  auto twice = reverse_substitute("[A_01] [A_01] [X_02] [X_02]", {{"[A_01]", "a"}, {"[B_01]", "b"}});
  EXPECT_EQ(twice.revealed_text, "a a [X_02] [X_02]");
  EXPECT_EQ(twice.unmapped_placeholder_count, 2u);
  EXPECT_EQ(twice.paraphrased_away_count, 1u);

  auto shapes = reverse_substitute("[email_01] [EMAIL_1] [ EMAIL_01] [person_01]",
                                   {{"[person_01]", "Kari"}, {"[EMAIL_01]", "a@b.io"}});
  EXPECT_EQ(shapes.revealed_text, "[email_01] [EMAIL_1] [ EMAIL_01] [person_01]");
  EXPECT_EQ(shapes.unmapped_placeholder_count, 0u);
  EXPECT_EQ(shapes.paraphrased_away_count, 2u);
}

}  // namespace
}  // namespace zv::services::privacy_filter::scrub
