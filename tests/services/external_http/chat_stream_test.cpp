// Whole chat turns against a loopback provider: recorded-style transcripts cut
// at arbitrary bytes, with every line-end style, must give exactly the golden
// items; failures must end the turn with exactly one terminal item.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include "fakes/fake_providers.h"
#include "services/external_http/chat_stream.h"
#include "services/external_http/sse.h"

namespace zv::services::external_http {
namespace {

using testing::Cuts;
using testing::FakeHttpServer;
using testing::FakeKeys;
using testing::HttpConnection;
using testing::HttpRequest;

std::string read_fixture(const std::string& name) {
  std::ifstream in(std::string(ZV_SOURCE_DIR) + "/tests/fakes/transcripts/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> golden(const std::string& name) {
  std::vector<std::string> lines;
  std::istringstream in(read_fixture(name));
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

std::string with_line_ends(const std::string& lf_text, std::string_view end) {
  std::string out;
  for (char c : lf_text) {
    if (c == '\n') out += end;
    else out.push_back(c);
  }
  return out;
}

ExternalChatStartRequest request_for(std::string provider) {
  ExternalChatStartRequest r;
  r.turn_id = "t1";
  r.profile_id = "p1";
  r.provider_id = std::move(provider);
  r.model = "m";
  r.messages = Json::array({Json{{"role", "user"}, {"content", "hi"}}});
  return r;
}

struct Transcript {
  const char* name;
  const char* provider;
};

constexpr Transcript kTranscripts[] = {
    {"oc_text", "openai"},  {"oc_tools", "openai"}, {"oc_inline_error", "openai"}, {"oc_early_close", "openai"},
    {"an_text", "claude"},  {"an_tools", "claude"}, {"an_error", "claude"},        {"an_early_close", "claude"},
};

TEST(ChatStreamGolden, EveryTranscriptGivesItsGoldenItemsWhateverTheCutsAndLineEnds) {
  for (const auto& t : kTranscripts) {
    const std::string lf = read_fixture(std::string(t.name) + ".sse");
    const auto expected = golden(std::string(t.name) + ".jsonl");
    for (std::string_view end : {"\n", "\r\n", "\r"}) {
      const std::string body = with_line_ends(lf, end);
      std::vector<std::pair<std::string, Cuts>> cuttings = {{"whole", Cuts::none()},
                                                            {"every byte", Cuts::every_byte(body.size())}};
      for (unsigned seed = 1; seed <= 6; ++seed)
        cuttings.push_back({"random " + std::to_string(seed), Cuts::random(body.size(), 3 + seed * 7, seed)});
      // One server per body; each request takes the next cutting in turn.
      std::atomic<size_t> next{0};
      FakeHttpServer server([&](const HttpRequest&, HttpConnection& c) {
        size_t i = next++;
        const Cuts& cuts = cuttings[(i / 2) % cuttings.size()].second;
        i % 2 ? testing::respond_sse_chunked(c, body, cuts) : testing::respond_sse(c, body, cuts);
      });
      for (size_t i = 0; i < 2 * cuttings.size(); ++i) {
        auto lines = testing::run_turn(request_for(t.provider), FakeKeys::with(t.provider, "sk-test").env(server.origin()));
        EXPECT_EQ(lines, expected) << t.name << " line end " << (end == "\n" ? "LF" : end == "\r" ? "CR" : "CRLF")
                                   << ", " << cuttings[i / 2].first << (i % 2 ? ", chunked" : "");
      }
    }
  }
}

TEST(ChatStreamGolden, SlowDripStillAssemblesEvents) {
  const std::string body = read_fixture("an_tools.sse");
  FakeHttpServer server([&](const HttpRequest&, HttpConnection& c) {
    testing::respond_sse(c, body, Cuts{Cuts::random(body.size(), 25, 9).at, 5});
  });
  auto lines = testing::run_turn(request_for("claude"), FakeKeys::with("claude", "k").env(server.origin()));
  EXPECT_EQ(lines, golden("an_tools.jsonl"));
}

TEST(ChatStreamRequest, ChatCompletionsBodyAndHeadersAreExact) {
  FakeHttpServer server([](const HttpRequest&, HttpConnection& c) { testing::respond_sse(c, "data: [DONE]\n\n"); });
  ExternalChatStartRequest r = request_for("groq");
  r.model = "llama";
  r.system = "be brief";
  r.temperature = 0.7f;
  r.messages = Json::parse(
      R"([{"role":"user","content":"hi","name":"u"},{"role":"assistant","content":"  "},)"
      R"({"role":"assistant","content":"   ","tool_calls":null},{"role":"assistant"},"odd",{"role":"tool","content":null}])");
  auto lines = testing::run_turn(r, FakeKeys::with("groq", "gsk-123").env(server.origin()));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            R"({"kind":"stream_end","turn_id":"t1","stop_reason":{"kind":"end_turn"},"usage":null})");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/openai/v1/chat/completions");
  EXPECT_EQ(reqs[0].body,
            R"({"max_tokens":4096,"messages":[{"content":"be brief","role":"system"},{"content":"hi","name":"u","role":"user"},)"
            R"({"content":"   ","role":"assistant","tool_calls":null},"odd",{"content":null,"role":"tool"}],)"
            R"("model":"llama","stream":true,"temperature":0.699999988079071})");
  std::vector<std::pair<std::string, std::string>> ours;
  for (const auto& h : reqs[0].headers)
    if (h.first != "Host" && h.first != "Content-Length") ours.push_back(h);
  EXPECT_EQ(ours, (std::vector<std::pair<std::string, std::string>>{{"content-type", "application/json"},
                                                                    {"authorization", "Bearer gsk-123"},
                                                                    {"accept", "text/event-stream"}}));
}

TEST(ChatStreamRequest, MessagesBodyAndHeadersAreExact) {
  FakeHttpServer server([](const HttpRequest&, HttpConnection& c) {
    testing::respond_sse(c, "event: message_stop\ndata: {}\n\n");
  });
  ExternalChatStartRequest r = request_for("claude");
  r.model = "claude-x";
  r.system = "sys";
  r.max_tokens = 0;
  r.tools = Json::parse(R"([{"name":"t","input_schema":{"type":"object"}}])");
  r.messages = Json::parse(R"([{"role":"assistant","content":""}])");
  testing::run_turn(r, FakeKeys::with("claude", "sk-ant").env(server.origin()));
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/v1/messages");
  EXPECT_EQ(reqs[0].body,
            R"({"max_tokens":0,"messages":[{"content":"","role":"assistant"}],"model":"claude-x","stream":true,)"
            R"("system":"sys","tools":[{"input_schema":{"type":"object"},"name":"t"}]})");
  std::vector<std::pair<std::string, std::string>> ours;
  for (const auto& h : reqs[0].headers)
    if (h.first != "Host" && h.first != "Content-Length") ours.push_back(h);
  EXPECT_EQ(ours, (std::vector<std::pair<std::string, std::string>>{{"content-type", "application/json"},
                                                                    {"x-api-key", "sk-ant"},
                                                                    {"anthropic-version", "2023-06-01"},
                                                                    {"accept", "text/event-stream"}}));
}

TEST(ChatStreamFailures, StatusesMapToOneStreamError) {
  const std::string long_body(800, 'x');
  struct Case {
    int status;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string provider;
    std::string error;
  };
  const Case cases[] = {
      {401, {}, "{\"error\":\"bad key\"}", "openai", R"({"kind":"key_invalid","provider_id":"openai"})"},
      {403, {}, "", "claude", R"({"kind":"key_invalid","provider_id":"claude"})"},
      {400, {}, long_body, "xai", R"({"kind":"query_invalid","provider_id":"xai","detail":")" + std::string(500, 'x') + "\"}"},
      {422, {}, "bad ✓", "kimi", R"({"kind":"query_invalid","provider_id":"kimi","detail":"bad ✓"})"},
      {402, {}, "", "openai", R"({"kind":"quota_exhausted","provider_id":"openai"})"},
      {529, {}, "", "claude", R"({"kind":"quota_exhausted","provider_id":"claude"})"},
      {429, {{"Retry-After", "3"}}, "", "openai", R"({"kind":"rate_limited","provider_id":"openai","retry_after_ms":3000})"},
      {429, {{"Retry-After", " +7 "}, {"Retry-After", "9"}}, "", "openai",
       R"({"kind":"rate_limited","provider_id":"openai","retry_after_ms":7000})"},
      {429, {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}}, "", "claude",
       R"({"kind":"rate_limited","provider_id":"claude","retry_after_ms":null})"},
      {429, {}, "", "claude", R"({"kind":"rate_limited","provider_id":"claude","retry_after_ms":null})"},
      {418, {}, "teapot", "deepseek", R"({"kind":"transient","provider_id":"deepseek","http_status":418})"},
      {301, {{"Location", "http://127.0.0.1:1/elsewhere"}}, "", "openai",
       R"({"kind":"transient","provider_id":"openai","http_status":301})"},
  };
  for (const auto& c : cases) {
    FakeHttpServer server([&](const HttpRequest&, HttpConnection& conn) { conn.respond(c.status, c.body, c.headers); });
    auto lines = testing::run_turn(request_for(c.provider), FakeKeys::with(c.provider, "k").env(server.origin()));
    ASSERT_EQ(lines.size(), 1u) << c.status;
    EXPECT_EQ(lines[0], R"({"kind":"stream_error","turn_id":"t1","error":)" + c.error + "}") << c.status;
    EXPECT_EQ(server.requests().size(), 1u) << "a redirect or failure is never followed or retried";
  }
}

TEST(ChatStreamFailures, KeyAndTransportFailuresEndWithOneError) {
  FakeHttpServer server([](const HttpRequest&, HttpConnection& c) { testing::respond_sse(c, "data: [DONE]\n\n"); });
  struct Case {
    std::string provider;
    FakeKeys keys;
    std::string profile;
    std::string error;
  };
  FakeKeys list_fails = FakeKeys::with("openai", "k");
  list_fails.list_error = "manifest_parse_failed:oops";
  FakeKeys get_fails = FakeKeys::with("claude", "k");
  get_fails.get_error = "secret_get_failed:No matching entry found in secure storage";
  const Case cases[] = {
      {"openai", FakeKeys::with("openai", "k"), "",
       R"({"kind":"not_configured","provider_id":"openai","detail":"list_active_keys failed: identifier_empty"})"},
      {"openai", list_fails, "p",
       R"({"kind":"not_configured","provider_id":"openai","detail":"list_active_keys failed: manifest_parse_failed:oops"})"},
      {"mistral_ai", FakeKeys::with("openai", "k"), "p",
       R"({"kind":"not_configured","provider_id":"mistral_ai","detail":"no active key for mistral_ai"})"},
      {"claude", FakeKeys::with("openai", "k"), "p",
       R"({"kind":"not_configured","provider_id":"claude","detail":"no active key for anthropic"})"},
      {"claude", get_fails, "p",
       R"({"kind":"not_configured","provider_id":"claude","detail":"get_provider_key failed: secret_get_failed:No matching entry found in secure storage"})"},
      {"openai", FakeKeys::with("openai", "sk-abc\r\nX-Injected: 1"), "p",
       R"({"kind":"network","provider_id":"openai","detail":"provider key contains control characters (such as a line break); store it again without them"})"},
  };
  for (const auto& c : cases) {
    auto r = request_for(c.provider);
    r.profile_id = c.profile;
    auto lines = testing::run_turn(r, c.keys.env(server.origin()));
    ASSERT_EQ(lines.size(), 1u) << c.error;
    EXPECT_EQ(lines[0], R"({"kind":"stream_error","turn_id":"t1","error":)" + c.error + "}");
  }
  EXPECT_TRUE(server.requests().empty()) << "nothing is sent without a usable key";
}

TEST(ChatStreamFailures, UnreachableHostIsANetworkError) {
  uint16_t port;
  {
    FakeHttpServer closed([](const HttpRequest&, HttpConnection&) {});
    port = static_cast<uint16_t>(closed.port());
  }
  auto lines = testing::run_turn(request_for("openai"),
                                 FakeKeys::with("openai", "k").env("http://127.0.0.1:" + std::to_string(port)));
  ASSERT_EQ(lines.size(), 1u);
  auto j = Json::parse(lines[0]);
  EXPECT_EQ(j["error"]["kind"], "network");
  EXPECT_FALSE(j["error"]["detail"].get<std::string>().empty());
}

TEST(ChatStreamFailures, BodyWithoutEventsOrWithBadDataEndsWithWireFormat) {
  struct Case {
    std::string provider;
    std::string body;
    std::string detail_prefix;
  };
  const Case cases[] = {
      {"openai", R"({"choices":[]})", "SSE stream closed without [DONE] terminator"},
      {"openai", "data: {not json\n\n", "SSE JSON parse failed: "},
      {"openai", "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"id\":\"x\"}]}}]}\n\n", "tool_calls entry missing .index"},
      {"claude", "data: {}\n\n", "SSE event missing 'event:' field"},
      {"claude", "event: ping\ndata: nope\n\n", "SSE JSON parse failed on event 'ping': "},
      {"claude", "event: content_block_delta\ndata: {\"index\":3,\"delta\":{\"type\":\"input_json_delta\",\"partial_json\":\"{\"}}\n\n",
       "input_json_delta for index 3 with no prior tool_use block"},
  };
  for (const auto& c : cases) {
    FakeHttpServer server([&](const HttpRequest&, HttpConnection& conn) { testing::respond_sse(conn, c.body); });
    auto lines = testing::run_turn(request_for(c.provider), FakeKeys::with(c.provider, "k").env(server.origin()));
    ASSERT_FALSE(lines.empty());
    auto last = Json::parse(lines.back());
    EXPECT_EQ(last["kind"], "stream_error");
    EXPECT_EQ(last["error"]["kind"], "wire_format");
    EXPECT_TRUE(last["error"]["detail"].get<std::string>().starts_with(c.detail_prefix)) << last.dump();
    for (size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_EQ(Json::parse(lines[i])["kind"], "stream_start");
  }
}

TEST(ChatStreamFailures, OversizedLineStopsTheStream) {
  std::string body = "data: " + std::string(SseParser::kMaxLineBytes + 10, 'a');
  FakeHttpServer server([&](const HttpRequest&, HttpConnection& c) { testing::respond_sse(c, body); });
  auto lines = testing::run_turn(request_for("openai"), FakeKeys::with("openai", "k").env(server.origin()));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(Json::parse(lines[0])["error"]["detail"], "SSE line exceeds 4194304 bytes");
}

TEST(ChatStreamFailures, StalledPeerEndsTheTurnInsteadOfHangingIt) {
  FakeHttpServer server([](const HttpRequest&, HttpConnection& c) {
    c.write("HTTP/1.1 200 OK\r\ncontent-type: text/event-stream\r\n\r\ndata: {\"model\":\"m\",\"choices\":[]}\n\n");
    c.hold(10'000);
  });
  auto env = FakeKeys::with("openai", "k").env(server.origin());
  env.timeouts.stall_seconds = 1;
  auto lines = testing::run_turn(request_for("openai"), env);
  ASSERT_EQ(lines.size(), 2u);
  auto last = Json::parse(lines[1]);
  EXPECT_EQ(last["error"]["kind"], "network");
  EXPECT_TRUE(last["error"]["detail"].get<std::string>().starts_with("stream read failed: "));
}

TEST(ChatStreamFailures, AFailedEmissionStopsReadingAndTriesOneErrorItem) {
  FakeHttpServer server([](const HttpRequest&, HttpConnection& c) {
    testing::respond_sse(c, "data: {\"model\":\"m\",\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n\ndata: [DONE]\n\n");
  });
  std::vector<Json> attempts;
  auto r = request_for("openai");
  run_chat_stream(r, ChatDialect::ChatCompletions, FakeKeys::with("openai", "k").env(server.origin()),
                  [&](const NormalizedDelta& d) -> Status {
                    attempts.push_back(to_json(d));
                    if (attempts.size() == 2) return fail("window gone");
                    return {};
                  });
  ASSERT_EQ(attempts.size(), 3u);
  EXPECT_EQ(attempts[1]["kind"], "text_chunk");
  EXPECT_EQ(dump_compact(attempts[2]),
            R"({"kind":"stream_error","turn_id":"t1","error":{"kind":"network","provider_id":"openai","detail":"event emit failed: window gone"}})");
}

}  // namespace
}  // namespace zv::services::external_http
