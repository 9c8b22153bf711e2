#include "services/external_http/sse.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>

namespace zv::services::external_http {
namespace {

std::vector<SseEvent> parse_in_pieces(std::string_view text, const std::vector<size_t>& cuts) {
  SseParser p;
  std::vector<SseEvent> out;
  size_t from = 0;
  auto push = [&](std::string_view piece) {
    auto n = p.push_bytes(piece);
    EXPECT_TRUE(n.has_value());
    while (p.has_event()) out.push_back(p.pop_event());
  };
  for (size_t at : cuts) {
    push(text.substr(from, at - from));
    from = at;
  }
  push(text.substr(from));
  return out;
}

std::vector<SseEvent> parse_whole(std::string_view text) { return parse_in_pieces(text, {}); }

SseEvent ev(std::string data, std::optional<std::string> name = std::nullopt) { return {std::move(data), std::move(name)}; }

TEST(SseParser, FieldRules) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<SseEvent> events;
  };
  const Case cases[] = {
      {"data lines join with LF, empty ones kept", "data: a\ndata:\ndata: b\n\n", {ev("a\n\nb")}},
      {"only one space is removed", "data:  x\n\n", {ev(" x")}},
      {"no space needed", "data:x\n\n", {ev("x")}},
      {"event without data gives nothing and clears the name", "event: a\n\ndata: x\n\n", {ev("x")}},
      {"name does not carry over", "event: a\ndata: 1\n\ndata: 2\n\n", {ev("1", "a"), ev("2")}},
      {"last event field wins, empty name is a name", "event: a\nevent:\ndata: 1\n\n", {ev("1", "")}},
      {"comments neither produce nor end events", "data: a\n: note\ndata: b\n\n", {ev("a\nb")}},
      {"a field without colon is a name with empty value", "data\n\n", {ev("")}},
      {"id and retry are ignored", "id: 7\nretry: 10\ndata: x\n\n", {ev("x")}},
      {"unfinished event is never dispatched", "data: a\n\ndata: b\n", {ev("a")}},
      {"invalid UTF-8 is replaced", "data: \xff\xfe ok\n\n", {ev("\xEF\xBF\xBD\xEF\xBF\xBD ok")}},
      {"CR, CRLF and LF mix", "data: a\rdata: b\r\ndata: c\n\r\n", {ev("a\nb\nc")}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_whole(c.text), c.events) << c.name;
}

TEST(SseParser, AnyCutGivesTheSameEventsAsTheWholeText) {
  // Random event texts over an alphabet rich in separators, cut at random
  // places (CRLF pairs included), compared with the unbroken parse.
  const std::string alphabet[] = {"data", "event", ":", " ", "\n", "\r", "\r\n", "a", "é", "id", "\xff"};
  std::mt19937 gen(42);
  for (int round = 0; round < 400; ++round) {
    std::string text;
    int n = std::uniform_int_distribution<int>(1, 60)(gen);
    for (int i = 0; i < n; ++i) text += alphabet[std::uniform_int_distribution<size_t>(0, std::size(alphabet) - 1)(gen)];
    auto whole = parse_whole(text);
    std::vector<size_t> every;
    for (size_t i = 1; i < text.size(); ++i) every.push_back(i);
    EXPECT_EQ(parse_in_pieces(text, every), whole) << "one byte at a time: " << text;
    std::vector<size_t> some;
    for (size_t i = 1; i < text.size(); ++i)
      if (gen() % 3 == 0) some.push_back(i);
    EXPECT_EQ(parse_in_pieces(text, some), whole) << "random cuts: " << text;
  }
}

TEST(SseParser, CrlfSplitAcrossChunksIsOneLineEnd) {
  // Without holding the CR's meaning over, the LF would read as an empty line
  // and dispatch "a" early, losing the name of the next event.
  EXPECT_EQ(parse_in_pieces("event: x\r\ndata: a\r\n\r\n", {8, 9}), (std::vector<SseEvent>{ev("a", "x")}));
  EXPECT_EQ(parse_in_pieces("data: a\r\ndata: b\r\n\r\n", {8}), (std::vector<SseEvent>{ev("a\nb")}));
  // A final CR still ends its line at once: the terminal event is not held back.
  EXPECT_EQ(parse_in_pieces("data: [DONE]\r\r", {}), (std::vector<SseEvent>{ev("[DONE]")}));
}

TEST(SseParser, BoundsFailInsteadOfGrowing) {
  SseParser p;
  auto r = p.push_bytes(std::string(SseParser::kMaxLineBytes + 1, 'x'));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "SSE line exceeds 4194304 bytes");

  SseParser q;
  std::string line = "data: " + std::string(1 << 20, 'y') + "\n";
  Result<size_t> last = 0;
  for (int i = 0; i < 9 && last; ++i) last = q.push_bytes(line);
  ASSERT_FALSE(last.has_value());
  EXPECT_EQ(last.error(), "SSE event data exceeds 8388608 bytes");
}

TEST(RetryAfter, WholeSecondsOnly) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  const std::pair<std::string, std::optional<uint64_t>> cases[] = {
      {"2", 2000},          {" 7 ", 7000},   {"+7", 7000},     {"0", 0},
      {"-1", std::nullopt}, {"1.5", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt},
      {"-", std::nullopt},  {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt}, {"++1", std::nullopt},
      {"18446744073709551615", kMax}, {"18446744073709551616", std::nullopt}, {"18446744073709552", kMax},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_retry_after_ms(text), want) << '"' << text << '"';
  EXPECT_EQ(retry_after_from_header(std::nullopt), std::nullopt);
  EXPECT_EQ(retry_after_from_header("\t3"), 3000u);
  EXPECT_EQ(retry_after_from_header("3\x01"), std::nullopt);
  EXPECT_EQ(retry_after_from_header("3 \xc3\xa9"), std::nullopt);
}

TEST(MapHttpStatus, ChatTable) {
  const std::string body = "why";
  auto m = [&](uint16_t s, std::optional<uint64_t> wait = std::nullopt) {
    return dump_compact(to_json(map_http_status(s, body, wait, "openai")));
  };
  EXPECT_EQ(m(400), R"({"kind":"query_invalid","provider_id":"openai","detail":"why"})");
  EXPECT_EQ(m(422), R"({"kind":"query_invalid","provider_id":"openai","detail":"why"})");
  EXPECT_EQ(m(401), R"({"kind":"key_invalid","provider_id":"openai"})");
  EXPECT_EQ(m(403), R"({"kind":"key_invalid","provider_id":"openai"})");
  EXPECT_EQ(m(402), R"({"kind":"quota_exhausted","provider_id":"openai"})");
  EXPECT_EQ(m(529), R"({"kind":"quota_exhausted","provider_id":"openai"})");
  EXPECT_EQ(m(429, 5000), R"({"kind":"rate_limited","provider_id":"openai","retry_after_ms":5000})");
  EXPECT_EQ(m(429), R"({"kind":"rate_limited","provider_id":"openai","retry_after_ms":null})");
  EXPECT_EQ(m(500), R"({"kind":"transient","provider_id":"openai","http_status":500})");
  EXPECT_EQ(first_chars("aé✓🌍b", 4), "aé✓🌍");
}

TEST(Records, JsonForms) {
  AdapterError e = AdapterError::query_invalid("tavily_search", "d");
  EXPECT_EQ(dump_compact(to_json(e)), R"({"kind":"query_invalid","provider_id":"tavily_search","detail":"d"})");
  EXPECT_EQ(dump_compact(to_error_value(e)), R"({"detail":"d","kind":"query_invalid","provider_id":"tavily_search"})");
  EXPECT_EQ(dump_compact(to_json(NormalizedDelta{"t", Citation{"https://x", std::nullopt, 1, 2}})),
            R"({"kind":"citation","turn_id":"t","url":"https://x","title":null,"start_index":1,"end_index":2})");
  Usage only_output;
  only_output.output_tokens = 4;
  EXPECT_EQ(dump_compact(to_json(NormalizedDelta{"t", StreamEnd{StopReason::other(""), usage_if_any(only_output)}})),
            R"({"kind":"stream_end","turn_id":"t","stop_reason":{"kind":"other","reason":""},)"
            R"("usage":{"inputTokens":null,"outputTokens":4,"cacheReadTokens":null,"cacheCreationTokens":null}})");
  EXPECT_EQ(usage_if_any(Usage{}), std::nullopt);
}

}  // namespace
}  // namespace zv::services::external_http
