// A conversation that grows turn by turn is scanned again only from where it
// may differ; what leaves and what comes back must be exactly what the scan
// of the whole joined text gives.
#include <gtest/gtest.h>

#include "services/privacy_filter/conversation.h"
#include "services/privacy_filter/regex.h"
#include "services/privacy_filter/scrub.h"

namespace zv::services::privacy_filter::scrub {
namespace {

using V = std::vector<std::string>;

Regex compiled(std::string_view expr) {
  auto re = Regex::compile(expr);
  EXPECT_TRUE(re) << expr;
  return std::move(*re);
}

void expect_same(const ScrubResult& a, const ScrubResult& b, const std::string& where) {
  EXPECT_EQ(a.clean_text, b.clean_text) << where;
  EXPECT_EQ(a.roundtrip_map, b.roundtrip_map) << where;
  EXPECT_EQ(a.placeholders, b.placeholders) << where;
  EXPECT_EQ(a.category_counts, b.category_counts) << where;
  EXPECT_EQ(a.pii_count, b.pii_count) << where;
  EXPECT_EQ(a.redaction_sources, b.redaction_sources) << where;
  ASSERT_EQ(a.redaction_log.size(), b.redaction_log.size()) << where;
  for (size_t i = 0; i < a.redaction_log.size(); ++i) {
    EXPECT_EQ(a.redaction_log[i].source, b.redaction_log[i].source) << where;
    EXPECT_EQ(a.redaction_log[i].placeholder, b.redaction_log[i].placeholder) << where;
    EXPECT_EQ(a.redaction_log[i].start, b.redaction_log[i].start) << where;
  }
  EXPECT_EQ(a.query_hash, b.query_hash) << where;
  EXPECT_EQ(a.clean_query_hash, b.clean_query_hash) << where;
  EXPECT_EQ(a.roundtrip_map_hash, b.roundtrip_map_hash) << where;
}

TEST(ScanMemo, GrowingConversationScrubsAsTheWholeText) {
  // Values of global and labelled country rows, repeated across turns, in
  // the message the next turn scans again, and custom patterns: one that
  // never reads a NUL byte and one whose match runs across the joints.
  const Regex ticket = compiled(R"(\bZK-\d{4}\b)");
  const Regex spans = compiled("BEGIN.*?END");
  const std::vector<CustomPattern> customs = {{"ticket", "TICKET", &ticket}, {"span", "SPAN", &spans}};
  const std::vector<std::pair<std::string, std::string>> turns = {
      {"Noted kari@example.no.", "Phone: 6123 4567 and NRIC: S1234567D, ticket ZK-1234"},
      {"Call 10.20.30.40 later.", "mail ola@example.no and kari@example.no, card 4111 1111 1111 1111"},
      {"Org.nr: 123 456 785 filed.", "BEGIN of a long story"},
      {"it goes on", "and ends END with ZK-1234 and ZK-9876"},
      {"Phone: 6123 4567 again", "api_key=abcdefghijklmnopqrstuv and +47 2222 3333 mail kari@example.no"},
      {"", "Kunden ringte fra telefon: 22 22 33 33 og oppga kontonummer: 1234.56.78903"},
  };
  const std::vector<V> layer_sets = {{"global"}, {"global", "country:SG", "country:NO", "country:AE", "country:TH"}};
  for (const auto& layers : layer_sets) {
    for (bool with_customs : {false, true}) {
      std::span<const CustomPattern> custom = with_customs ? std::span<const CustomPattern>(customs) : std::span<const CustomPattern>();
      JoinedConversation joined;
      joined.append("system", "Be brief.");
      joined.append("user", "first: mail kari@example.no");
      ScanMemo memo;
      for (size_t t = 0; t <= turns.size(); ++t) {
        if (t > 0) {
          joined.append("assistant", turns[t - 1].first);
          joined.append("user", turns[t - 1].second);
        }
        ScanMemo next;
        auto grown = scrub_with_layers(joined.text, layers, custom, {&memo, &next, joined.starts.back()});
        auto whole = scrub_with_layers(joined.text, layers, custom);
        ASSERT_TRUE(grown && whole);
        expect_same(*grown, *whole, "turn " + std::to_string(t) + " layers " + std::to_string(layers.size()) +
                                        (with_customs ? " with custom patterns" : ""));
        // The last turns hold a match that runs across joints.
        if (with_customs && t >= 4) {
          EXPECT_EQ(whole->category_counts.count("SPAN"), 1u) << "turn " << t;
        }
        memo = std::move(next);
        // Only what the memo does not cover was scanned (and hashed) again.
        EXPECT_EQ(memo.until, joined.starts.back());
        EXPECT_TRUE(memo.text_hash);
        if (t > 0) {
          EXPECT_FALSE(memo.found.empty());
        }
      }
    }
  }
}

TEST(ScanMemo, IsIgnoredForOtherLayers) {
  JoinedConversation joined;
  joined.append("user", "Phone: 6123 4567");
  joined.append("user", "Phone: 6123 4567 mail kari@example.no");
  ScanMemo memo;
  ASSERT_TRUE(scrub_with_layers(joined.text, V{"global"}, {}, {nullptr, &memo, joined.starts.back()}));
  auto reused = scrub_with_layers(joined.text, V{"country:SG"}, {}, {&memo, nullptr, 0});
  auto whole = scrub_with_layers(joined.text, V{"country:SG"});
  ASSERT_TRUE(reused && whole);
  expect_same(*reused, *whole, "other layers");
  EXPECT_EQ(whole->category_counts.count("SG_PHONE_LOCAL"), 1u);
}

TEST(Regex, MayReadNulErrsTowardsYes) {
  const std::pair<const char*, bool> cases[] = {
      {R"(\b\d{3}-\d{2}\b)", false},
      {R"((?i)(?:phone|tel)\s*:\s*(?<value>[0-9 ]{8,}))", false},
      {R"([A-Z0-9._%+-]+@[A-Z0-9-]+\.[A-Z]{2,})", false},
      {R"([]a-z]+)", false},
      {R"(a.b)", true},
      {R"([^@\s]+@)", true},
      {R"(\S+)", true},
      {R"(\p{L}+)", true},
      {R"(\x00)", true},
      {R"([[:cntrl:]])", true},
      {R"(\Qa.b\E)", true},
      {R"(\Gab)", true},
      {R"((a)\1)", true},
  };
  for (const auto& [expr, reads] : cases) EXPECT_EQ(Regex::may_read_nul(expr), reads) << expr;
  EXPECT_TRUE(Regex::may_read_nul(std::string_view("a\0b", 3)));
}

}  // namespace
}  // namespace zv::services::privacy_filter::scrub
