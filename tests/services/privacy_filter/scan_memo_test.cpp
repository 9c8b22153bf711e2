// A conversation that grows turn by turn is scanned again only from where it
// may differ; what leaves and what comes back must be exactly what the scan
// of the whole joined text gives.
#include <gtest/gtest.h>

#include <algorithm>

#include "services/privacy_filter/conversation.h"
#include "services/privacy_filter/patterns.h"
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
  // never reads a NUL byte, one that would run across the joints, and ones
  // that look at what follows. Rows and patterns that could read the joints
  // (negated classes, dot-all) meet text that would carry their matches
  // from one message into the next: each message is scanned on its own.
  const std::vector<std::pair<const char*, const char*>> sources = {
      {"ticket", R"(\bZK-\d{4}\b)"}, {"span", "BEGIN.*?END"}, {"tail", R"(\bcase\d+(?=\s|$))"}, {"word", R"(\bQX\w*)"}};
  std::vector<Regex> regexes;
  for (const auto& [name, source] : sources) regexes.push_back(compiled(source));
  std::vector<CustomPattern> customs;
  for (size_t k = 0; k < sources.size(); ++k)
    customs.push_back({sources[k].first, "CUSTOM_" + std::to_string(k), &regexes[k], sources[k].second});
  const std::vector<std::pair<std::string, std::string>> turns = {
      {"Noted kari@example.no.", "Phone: 6123 4567 and NRIC: S1234567D, ticket ZK-1234"},
      {"Call 10.20.30.40 later.", "mail ola@example.no and kari@example.no, card 4111 1111 1111 1111"},
      {"Org.nr: 123 456 785 filed.", "BEGIN of a long story"},
      {"it goes on", "and ends END with ZK-1234 and ZK-9876"},
      {"Phone: 6123 4567 again", "api_key=abcdefghijklmnopqrstuv and +47 2222 3333 mail kari@example.no"},
      {"", "Kunden ringte fra telefon: 22 22 33 33 og oppga kontonummer: 1234.56.78903"},
      {"see case12", "then QX and fetch https://ann:pw@files.example"},
      {"see it", "TOKEN=abc123"},
      {"x", "-----BEGIN RSA PRIVATE KEY-----\nMIIB"},
      {"more lines", "-----END RSA PRIVATE KEY----- and case7"},
      {"plain words only", "and more plain words"},
      {"fine", "thanks"},
  };
  const std::vector<V> layer_sets = {{"global"}, {"global", "country:SG", "country:NO", "country:AE", "country:TH"}};
  for (const auto& layers : layer_sets) {
    for (bool with_customs : {false, true}) {
      std::span<const CustomPattern> custom = with_customs ? std::span<const CustomPattern>(customs) : std::span<const CustomPattern>();
      JoinedConversation joined;
      joined.append("system", "Be brief.");
      joined.append("user", "first: mail kari@example.no");
      ScanMemo memo;
      std::string clean;
      for (size_t t = 0; t <= turns.size(); ++t) {
        const std::string where = "turn " + std::to_string(t) + " layers " + std::to_string(layers.size()) +
                                  (with_customs ? " with custom patterns" : "");
        if (t > 0) {
          joined.append("assistant", turns[t - 1].first);
          joined.append("user", turns[t - 1].second);
        }
        ScanMemo next;
        size_t clean_kept = 0;
        auto grown = scrub_with_layers(joined.text, layers, custom, {&memo, &next, joined.starts.back(), &clean, &clean_kept});
        auto whole = scrub_with_layers(joined.text, layers, custom);
        ASSERT_TRUE(grown && whole);
        expect_same(*grown, *whole, where);
        // No match runs across a joint: the address ends with its message,
        // and what begins in one message and ends in the next is no match.
        if (t >= 7) {
          EXPECT_EQ(whole->category_counts.count("URL_WITH_CREDS"), 1u) << where;
          EXPECT_NE(whole->clean_text.find("[URL_WITH_CREDS_01]"), std::string::npos) << where;
        }
        for (const auto& [placeholder, value] : whole->roundtrip_map)
          EXPECT_EQ(value.find('\0'), std::string::npos) << where << ": " << placeholder;
        EXPECT_EQ(whole->category_counts.count("CUSTOM_1"), 0u) << where;
        EXPECT_EQ(whole->category_counts.count("PRIVATE_KEY_BLOCK"), 0u) << where;
        memo = std::move(next);
        clean = std::move(grown->clean_text);
        // Only what the memo does not cover was scanned (and hashed and
        // written) again: a custom pattern goes on from within the history.
        EXPECT_EQ(memo.until, joined.starts.back());
        EXPECT_TRUE(memo.text_hash);
        if (t > 0) {
          EXPECT_FALSE(memo.found.empty());
        }
        if (with_customs && t == turns.size()) {
          const uint32_t ticket = static_cast<uint32_t>(patterns::patterns().size());
          EXPECT_TRUE(std::any_of(memo.found.begin(), memo.found.end(),
                                  [&](const FoundMatch& m) { return m.source == ticket; }))
              << where;
          EXPECT_GT(clean_kept, 0u) << where;
        }
      }
    }
  }
}

TEST(ScanMemo, CustomPatternChangedBetweenTurnsReadsTheWholeHistory) {
  // The user edits, adds or reorders patterns between two turns: a pattern
  // the memo was not made with finds its matches in the earlier messages
  // too, which would otherwise leave unscrubbed in every later request.
  struct Case {
    const char* what;
    V before, after;  // sources, in order
  };
  const std::vector<Case> cases = {
      {"a pattern changed", {R"(ZK-\d{4})"}, {R"(ZK-\d{4}|QX-\d+)"}},
      {"a pattern added", {R"(ZK-\d{4})"}, {R"(ZK-\d{4})", R"(QX-\d+)"}},
      {"patterns reordered", {R"(QX-\d+)", R"(ZK-\d{4})"}, {R"(ZK-\d{4})", R"(QX-\d+)"}},
      {"the same patterns", {R"(ZK-\d{4})", R"(QX-\d+)"}, {R"(ZK-\d{4})", R"(QX-\d+)"}},
  };
  auto customs_of = [](const V& sources, std::vector<Regex>& regexes) {
    regexes.clear();
    for (const auto& s : sources) regexes.push_back(compiled(s));
    std::vector<CustomPattern> out;
    for (size_t k = 0; k < sources.size(); ++k) out.push_back({"p" + std::to_string(k), "CUSTOM", &regexes[k], sources[k]});
    return out;
  };
  for (const auto& c : cases) {
    JoinedConversation joined;
    joined.append("user", "ticket ZK-1234 and QX-77");
    joined.append("assistant", "noted QX-77");
    joined.append("user", "and ZK-9876");
    std::vector<Regex> before_regexes, after_regexes;
    auto before = customs_of(c.before, before_regexes);
    auto after = customs_of(c.after, after_regexes);
    ScanMemo memo;
    std::string clean;
    auto first = scrub_with_layers(joined.text, V{"global"}, before, {nullptr, &memo, joined.starts.back()});
    ASSERT_TRUE(first) << c.what;
    clean = first->clean_text;
    joined.append("assistant", "ok");
    joined.append("user", "next QX-5");
    size_t clean_kept = 0;
    auto grown = scrub_with_layers(joined.text, V{"global"}, after, {&memo, nullptr, 0, &clean, &clean_kept});
    auto whole = scrub_with_layers(joined.text, V{"global"}, after);
    ASSERT_TRUE(grown && whole) << c.what;
    expect_same(*grown, *whole, c.what);
    EXPECT_EQ(grown->clean_text.find("QX-"), std::string::npos) << c.what << ": " << grown->clean_text;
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

}  // namespace
}  // namespace zv::services::privacy_filter::scrub
