/*
 * Tests how server-sent events are cut out of a byte stream, and how an HTTP reply becomes a wait,
 * an error or a JSON record. Bytes go into a parser through push_bytes, complete events queue up
 * inside it, and a helper pops them into one bracketed string that is compared whole. finish comes
 * last, for a line end still held when the body is over. The later tests check plain functions
 * against tables of exact results.
 */
#include <gtest/gtest.h>

#include "services/external_http/sse.h"

namespace zv::services::external_http {
namespace {

// Empties the queue, so a second call shows only newer events. A missing event name prints as -
// and a present but empty one as nothing, which keeps [-|] apart from [|].
std::string events_of(SseParser& p) {
  std::string out;
  while (p.has_event()) {
    auto e = p.pop_event();
    out += "[" + (e.event ? *e.event : std::string("-")) + "|" + e.data + "]";
  }
  return out;
}

// Feeds `text` cut at `cuts` (sorted positions) and answers the events.
std::string parse_cut(std::string_view text, const std::vector<std::size_t>& cuts) {
  SseParser p;
  std::size_t prev = 0;
  for (std::size_t c : cuts) {
    EXPECT_TRUE(p.push_bytes(text.substr(prev, c - prev)));
    prev = c;
  }
  EXPECT_TRUE(p.push_bytes(text.substr(prev)));
  return events_of(p);
}

// The first block joins its data lines as "a", "" and " b", since just one space after the colon
// is dropped. The block named lost has no data and gives no event. The bare data and event fields
// give an event with empty name and empty data. The last line has no blank line after it and stays
// undelivered.
const std::string kStream =
    ": comment\n"
    "event: first\n"
    "data: a\n"
    "data:\n"
    "data:  b\n"
    "id: 7\n"
    "retry: 10\n"
    "\n"
    "event: lost\n"
    "\n"
    "data: {\"x\":\"\xC3\xA9\"}\n"
    "\n"
    "data\n"
    "event\n"
    "\n"
    "data: tail-without-end";

TEST(SseParser, SameEventsWhateverTheChunking) {
  const std::string expected = "[first|a\n\n b][-|{\"x\":\"\xC3\xA9\"}][|]";
  for (std::string_view ending : {"\n", "\r\n", "\r"}) {
    std::string text;
    for (char c : kStream) {
      if (c == '\n') {
        text += ending;
      } else {
        text.push_back(c);
      }
    }
    EXPECT_EQ(parse_cut(text, {}), expected) << ending.size();
    // Both ends are included, so an empty first or last piece is covered too, as are cuts inside a
    // CRLF and between the two bytes of one character.
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
      ASSERT_EQ(parse_cut(text, {cut}), expected) << "cut at " << cut << " ending " << ending.size();
    }
    std::vector<std::size_t> every;
    for (std::size_t i = 1; i < text.size(); ++i) every.push_back(i);
    EXPECT_EQ(parse_cut(text, every), expected) << "one byte at a time, ending " << ending.size();
  }
}

TEST(SseParser, MixedLineEndsAndInvalidUtf8) {
  SseParser p;
  // The first CRLF ends the data line and the lone CR is the blank line, giving x. LF and then
  // CRLF close the second event. \xFF and the unfinished \xC3 each become one U+FFFD, and the
  // bracket after them survives.
  auto n = p.push_bytes("data: x\r\n\rdata: \xFF\xC3(\n\r\n");
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 2u);
  EXPECT_EQ(events_of(p), "[-|x][-|\xEF\xBF\xBD\xEF\xBF\xBD(]");
  // A CR at the very end is held: it may start a CRLF.
  ASSERT_TRUE(p.push_bytes("data: y\r"));
  // The LF completes the held CR as one line end, not as a blank line. The next CR is held in
  // turn, and x shows that it stood alone, so it is the blank line that releases y.
  EXPECT_EQ(*p.push_bytes("\n"), 0u);
  EXPECT_EQ(*p.push_bytes("\r"), 0u);
  EXPECT_EQ(*p.push_bytes("x"), 1u);
  EXPECT_EQ(events_of(p), "[-|y]");
}

TEST(SseParser, ALoneCrAtTheEndOfTheBodyEndsItsLine) {
  struct Case {
    const char* body;
    size_t events_at_finish;
  };
  const Case cases[] = {
      {"data: [DONE]\n\r", 1},
      {"data: a\r\rdata: [DONE]\r\r", 1},
      {"data: [DONE]\r", 0},      // the CR ends the data line; no blank line follows
      {"data: [DONE]\n\r\n", 0},  // already complete before the end
      {"data: [DONE]", 0},        // a cut line stays cut
  };
  for (const auto& c : cases) {
    SseParser p;
    ASSERT_TRUE(p.push_bytes(c.body)) << c.body;
    while (p.has_event()) p.pop_event();
    // Events complete before the end were popped above, so this counts those that finish itself
    // releases. In the second case a is gone by now and only [DONE] waits on the last CR.
    auto n = p.finish();
    ASSERT_TRUE(n) << c.body;
    EXPECT_EQ(*n, c.events_at_finish) << c.body;
    if (c.events_at_finish) { EXPECT_EQ(p.pop_event().data, "[DONE]") << c.body; }
  }
}

TEST(SseParser, BoundsLinesAndEventData) {
  SseParser long_line;
  std::string chunk(1 << 20, 'a');
  Result<std::size_t> r = 0;
  for (int i = 0; i < 5 && r; ++i) r = long_line.push_bytes(chunk);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("SSE line exceeds"), std::string::npos);

  SseParser many_lines;
  // Each of these lines ends, so the line bound is not what trips. With no blank line between
  // them, the data lines of 1 MiB pile up in one event.
  std::string line = "data: " + std::string(1 << 20, 'b') + "\n";
  // Cleared because the loop condition reads r, and the error left by the first half would skip
  // the loop.
  r = 0;
  for (int i = 0; i < 9 && r; ++i) r = many_lines.push_bytes(line);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("SSE event data exceeds"), std::string::npos);
}

TEST(RetryAfter, Rule) {
  struct Case {
    std::string text;
    std::optional<uint64_t> ms;
  } cases[] = {
      {"2", 2000},
      {" 7 ", 7000},
      {"+7", 7000},
      {"0", 0},
      {"-1", std::nullopt},
      {"1.5", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"++1", std::nullopt},
      {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"18446744073709552", UINT64_MAX},
  };
  // Seconds become milliseconds with saturation: 18446744073709552 times 1000 is above UINT64_MAX
  // and gives UINT64_MAX, while 18446744073709551616 does not fit in 64 bits even as seconds and
  // gives nothing.
  for (const auto& c : cases) EXPECT_EQ(parse_retry_after_ms(c.text), c.ms) << c.text;
  EXPECT_EQ(retry_after_from_header(std::nullopt), std::nullopt);
  EXPECT_EQ(retry_after_from_header("3\t"), 3000u);
  EXPECT_EQ(retry_after_from_header("3\x01"), std::nullopt);
}

TEST(HttpStatusMapping, ChatTable) {
  std::string body800(800, 'x');
  struct Case {
    uint16_t status;
    std::optional<uint64_t> wait;
    std::string json;
  } cases[] = {
      {400, {}, R"({"kind":"query_invalid","provider_id":"p","detail":"body"})"},
      {422, {}, R"({"kind":"query_invalid","provider_id":"p","detail":"body"})"},
      {401, {}, R"({"kind":"key_invalid","provider_id":"p"})"},
      {403, {}, R"({"kind":"key_invalid","provider_id":"p"})"},
      {402, {}, R"({"kind":"quota_exhausted","provider_id":"p"})"},
      {529, {}, R"({"kind":"quota_exhausted","provider_id":"p"})"},
      {429, 3000, R"({"kind":"rate_limited","provider_id":"p","retry_after_ms":3000})"},
      {429, {}, R"({"kind":"rate_limited","provider_id":"p","retry_after_ms":null})"},
      {418, {}, R"({"kind":"transient","provider_id":"p","http_status":418})"},
      {500, {}, R"({"kind":"transient","provider_id":"p","http_status":500})"},
  };
  for (const auto& c : cases) EXPECT_EQ(dump_compact(map_http_status(c.status, "body", c.wait, "p").to_json()), c.json);
  EXPECT_EQ(dump_compact(map_http_status(400, "body", {}, "p").to_command_error()),
            R"({"detail":"body","kind":"query_invalid","provider_id":"p"})");
  // The limit counts characters, not bytes: the one character taken from the second text is two
  // bytes long.
  EXPECT_EQ(first_chars(std::string(300, 'x') + std::string(300, 'y') + "\xC3\xA9", 500).size(), 500u);
  EXPECT_EQ(first_chars("\xC3\xA9\xC3\xA9", 1), "\xC3\xA9");
}

TEST(DeltaRecords, JsonForms) {
  Usage only_output;
  only_output.output_tokens = 5;
  // One known count makes the usage an object with null for the rest; with no count at all the
  // whole usage is null.
  EXPECT_EQ(dump_compact(delta::stream_end("t", StopReason{StopReason::Kind::Other, ""}, only_output)),
            R"({"kind":"stream_end","turn_id":"t","stop_reason":{"kind":"other","reason":""},"usage":{"inputTokens":null,"outputTokens":5,"cacheReadTokens":null,"cacheCreationTokens":null}})");
  EXPECT_EQ(dump_compact(delta::stream_end("t", StopReason{}, Usage{})),
            R"({"kind":"stream_end","turn_id":"t","stop_reason":{"kind":"end_turn"},"usage":null})");
  EXPECT_EQ(dump_compact(delta::citation("t", "u", std::nullopt, 1, 2)),
            R"({"kind":"citation","turn_id":"t","url":"u","title":null,"start_index":1,"end_index":2})");
  // The float nearest to 0.7 is not 0.7 itself. Widened to double it prints as 0.699999988079071,
  // and the JSON carries that value.
  EXPECT_EQ(widen_f32(0.7), 0.699999988079071);
  EXPECT_EQ(dump_compact(Json(widen_f32(0.7))), "0.699999988079071");
}

}  // namespace
}  // namespace zv::services::external_http
