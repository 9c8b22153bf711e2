/*
 * Runs chat turns against a scripted local HTTP server and compares the emitted items, and the
 * request the server received, with literal text. A test builds a ChatRequest, stores a key in a
 * temporary directory, points run_chat_stream at the fake server's origin and collects items
 * through a callback. The golden tests cover the two wire styles under different chunk sizes;
 * later ones cover the ways a turn can end, from a refused key to a stalled peer or a user's stop.
 * The last test goes through the app command instead, where the turn runs on the app's runtime and
 * must be waited for before its events are read.
 */
#include <gtest/gtest.h>

#include <functional>
#include <mutex>

#include "fakes/fake_app.h"
#include "fakes/fake_http_server.h"
#include "fakes/provider_keys_fixture.h"
#include "fakes/temp_dir.h"
#include "services/external_http/chat.h"
#include "services/turn_stop/registry.h"

namespace zv::services::external_http {
namespace {

using testing::FakeHttpServer;
using testing::HttpConnection;
using testing::HttpRequest;
using testing::TempDir;
using turn_stop::TurnStopRegistry;

// Serves `body` as a 200 event stream written in pieces of `piece` bytes.
FakeHttpServer::Script serve_stream(std::string body, std::size_t piece) {
  // The script keeps its own copy of the body because it runs after this function has returned.
  // `piece` must be above zero, or the loop would never advance; an empty body sends the head
  // alone.
  return [body, piece](const HttpRequest&, HttpConnection& c) {
    // There is no Content-Length, so the body ends where the connection does. Only the stream's
    // own terminator can then tell a complete answer from one cut short.
    c.write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n");
    for (std::size_t i = 0; i < body.size(); i += piece) {
      // The client may hang up before the whole body is written, for instance once it has seen the
      // terminator and more text follows. A failed write then ends the script quietly.
      if (!c.write(std::string_view(body).substr(i, piece))) return;
    }
  };
}

// What one turn produced on both sides: the items in the order they were emitted, and the requests
// the server recorded.
struct Run {
  std::vector<std::string> items;  // compact JSON lines
  std::vector<HttpRequest> requests;
};

// Builds the smallest request the tests share. Its turn id "t1" turns up in the expected items,
// and its profile "p1" is the one the keys are stored under.
ChatRequest request_for(std::string provider) {
  ChatRequest r;
  r.turn_id = "t1";
  r.profile_id = "p1";
  r.provider_id = std::move(provider);
  r.model = "m-1";
  // The last two messages are edge cases: an answer of blanks only and one whose content and
  // tool_calls are null. The expected bodies below show that the chat completions style drops the
  // blank one, the messages style keeps it, and both send the null one as it stands.
  r.messages = Json::parse(R"([{"role":"user","content":"hi"},{"role":"assistant","content":"  "},)"
                           R"({"role":"assistant","content":null,"tool_calls":null}])");
  return r;
}

// Runs one turn from start to end with a new directory, server and adapter, so nothing carries
// over between calls. The stored key is "sk-" plus the provider id, which is why the header checks
// expect values such as "sk-openai". With `with_key` false the key lookup has nothing to find.
Run run_against(FakeHttpServer::Script script, const ChatRequest& request, bool with_key = true,
                HttpLimits limits = {}) {
  TempDir dir;
  if (with_key) testing::store_active_key(dir.path(), "p1", request.provider_id, "sk-" + request.provider_id);
  FakeHttpServer server(std::move(script));
  auto adapter = chat_adapter_for(request.provider_id);
  Run run;
  std::mutex mu;
  // The callback refers to locals of this function, and `run` is read straight after the call.
  // Both depend on run_chat_stream emitting its last item before it returns.
  run_chat_stream(
      dir.path(), request, *adapter,
      [&](const Json& item) {
        std::lock_guard lock(mu);
        run.items.push_back(dump_compact(item));
        return Status{};
      },
      {.origin = server.origin(), .limits = limits});
  run.requests = server.requests();
  return run;
}

// Ends each item with a newline, the last one too, which is how the golden raw strings are laid
// out. The comparison is therefore on exact text, including the order of keys within an item.
std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& i : items) out += i + "\n";
  return out;
}

// Packs the awkward inputs into one stream: a comment line, two choices in one event, an empty
// content, and a null reasoning_content beside a filled reasoning. Tool slot 1 opens before slot
// 0, and its arguments arrive in two parts, the second without an id, so the index has to lead
// back to call_b. Two finish reasons follow each other, and one more text delta comes after
// [DONE].
const char* kOpenAiTranscript =
    "data: {\"id\":\"1\",\"model\":\"gpt-x\",\"choices\":[{\"index\":0,\"delta\":{\"role\":\"assistant\"}}]}\n\n"
    ": keep-alive\n\n"
    "data: {\"choices\":[{\"delta\":{\"content\":\"Hel\"}},{\"delta\":{\"content\":\"\"}}]}\n\n"
    "data: {\"choices\":[{\"delta\":{\"reasoning_content\":null,\"reasoning\":\"skipped\"}}]}\n\n"
    "data: {\"choices\":[{\"delta\":{\"reasoning\":\"think\"}}]}\n\n"
    "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":1,\"id\":\"call_b\",\"function\":{\"name\":\"b\","
    "\"arguments\":\"{\\\"q\"}}]}}]}\n\n"
    "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":0,\"id\":\"call_a\",\"function\":{\"name\":\"a\"}}]}}]}\n\n"
    "data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"index\":1,\"function\":{\"arguments\":\"\\\":1}\"}}]}}]}\n\n"
    "data: {\"choices\":[{\"finish_reason\":\"length\"}]}\n\n"
    "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"tool_calls\"}],\"usage\":{\"prompt_tokens\":12,"
    "\"completion_tokens\":30}}\n\n"
    "data: [DONE]\n\n"
    "data: {\"choices\":[{\"delta\":{\"content\":\"after the end\"}}]}\n\n";

// The model is the one the stream names, not the requested "m-1". Empty content gives no item, and
// a null reasoning_content hides the "skipped" text beside it. The tool calls end in slot order,
// call_a before call_b, although call_b started first. The later finish reason wins, so "length"
// gives way to tool_use, and nothing after [DONE] appears.
const char* kOpenAiItems =
    R"({"kind":"stream_start","turn_id":"t1","provider_id":"openai","model":"gpt-x"}
{"kind":"text_chunk","turn_id":"t1","text":"Hel"}
{"kind":"thinking_chunk","turn_id":"t1","text":"think"}
{"kind":"tool_call_start","turn_id":"t1","tool_id":"call_b","name":"b"}
{"kind":"tool_call_args_chunk","turn_id":"t1","tool_id":"call_b","args_chunk":"{\"q"}
{"kind":"tool_call_start","turn_id":"t1","tool_id":"call_a","name":"a"}
{"kind":"tool_call_args_chunk","turn_id":"t1","tool_id":"call_b","args_chunk":"\":1}"}
{"kind":"tool_call_end","turn_id":"t1","tool_id":"call_a"}
{"kind":"tool_call_end","turn_id":"t1","tool_id":"call_b"}
{"kind":"stream_end","turn_id":"t1","stop_reason":{"kind":"tool_use"},"usage":{"inputTokens":12,"outputTokens":30,"cacheReadTokens":null,"cacheCreationTokens":null}}
)";

// Three line endings times four piece sizes make twelve runs that must all give the same items. A
// parser that leaned on the boundaries of its reads would fail at least one of them.
TEST(ChatCompletionsStream, GoldenItemsWhateverTheChunking) {
  auto request = request_for("openai");
  request.system = "sys";
  // 0.7 has no exact 32-bit form. Widened back to a double it becomes 0.699999988079071, the
  // digits expected in the request body below.
  request.temperature = widen_f32(0.7);
  // Event streams may end lines with LF, CRLF or CR. The transcript is written with LF, and each
  // newline in it is replaced by the ending under test.
  for (std::string ending : {"\n", "\r\n", "\r"}) {
    std::string body;
    for (const char* c = kOpenAiTranscript; *c; ++c) {
      if (*c == '\n') {
        body += ending;
      } else {
        body.push_back(*c);
      }
    }
    // One byte at a time separates the CR of a CRLF from its LF, and the two must still count as a
    // single line end. The last size sends the whole body in one write.
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{64}, body.size()}) {
      auto run = run_against(serve_stream(body, piece), request);
      EXPECT_EQ(joined(run.items), kOpenAiItems) << "piece " << piece << " ending " << ending.size();
    }
  }
  // One more run for the request side, which does not depend on how the answer is cut up. Exactly
  // one request must arrive, so a retry would show here.
  auto run = run_against(serve_stream(kOpenAiTranscript, 4096), request);
  ASSERT_EQ(run.requests.size(), 1u);
  const auto& sent = run.requests[0];
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, "/v1/chat/completions");
  // The system text becomes the first message, and the blank assistant answer is gone. This
  // request sets no token limit, yet 4096 is sent. The keys stand in alphabetical order, so the
  // body can be compared as text.
  EXPECT_EQ(sent.body,
            R"({"max_tokens":4096,"messages":[{"content":"sys","role":"system"},{"content":"hi","role":"user"},)"
            R"({"content":null,"role":"assistant","tool_calls":null}],"model":"m-1","stream":true,)"
            R"("temperature":0.699999988079071})");
  std::vector<std::pair<std::string, std::string>> headers;
  // Host holds the fake server's address, and Content-Length only follows from the body checked
  // above. The remaining headers are compared as a whole list, so an extra or reordered one fails
  // the test.
  for (const auto& h : sent.headers) {
    if (h.first != "Host" && h.first != "Content-Length") headers.push_back(h);
  }
  EXPECT_EQ(headers, (std::vector<std::pair<std::string, std::string>>{
                         {"content-type", "application/json"},
                         {"authorization", "Bearer sk-openai"},
                         {"accept", "text/event-stream"}}));
}

// Most data objects here carry no type of their own, so the `event:` line has to decide how they
// are read. Block 2 is a tool call without a name that is never stopped, and index 3 receives text
// without a block start. An unknown event and a delta after message_stop check that both are
// passed over.
const char* kMessagesTranscript =
    "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"model\":\"claude-x\",\"usage\":"
    "{\"input_tokens\":20,\"output_tokens\":1}}}\n\n"
    "event: ping\ndata: {\"type\":\"ping\"}\n\n"
    "event: content_block_start\ndata: {\"index\":0,\"content_block\":{\"type\":\"thinking\"}}\n\n"
    "event: content_block_delta\ndata: {\"index\":0,\"delta\":{\"type\":\"thinking_delta\",\"thinking\":\"ponder\"}}\n\n"
    "event: content_block_stop\ndata: {\"index\":0}\n\n"
    "event: content_block_start\ndata: {\"index\":1,\"content_block\":{\"type\":\"tool_use\",\"id\":\"tu_1\","
    "\"name\":\"search\"}}\n\n"
    "event: content_block_delta\ndata: {\"index\":1,\"delta\":{\"type\":\"input_json_delta\",\"partial_json\":"
    "\"{\\\"q\\\":\"}}\n\n"
    "event: content_block_delta\ndata: {\"index\":1,\"delta\":{\"type\":\"input_json_delta\",\"partial_json\":"
    "\"\\\"x\\\"}\"}}\n\n"
    "event: content_block_stop\ndata: {\"index\":1}\n\n"
    "event: content_block_start\ndata: {\"index\":2,\"content_block\":{\"type\":\"tool_use\",\"id\":\"tu_2\"}}\n\n"
    "event: content_block_delta\ndata: {\"index\":3,\"delta\":{\"type\":\"text_delta\",\"text\":\"\"}}\n\n"
    "event: content_block_delta\ndata: {\"index\":3,\"delta\":{\"type\":\"text_delta\",\"text\":\"Hi\"}}\n\n"
    "event: message_delta\ndata: {\"delta\":{\"stop_reason\":\"refusal\"},\"usage\":{\"output_tokens\":55}}\n\n"
    "event: something_new\ndata: {}\n\n"
    "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n"
    "event: content_block_delta\ndata: {\"index\":3,\"delta\":{\"type\":\"text_delta\",\"text\":\"late\"}}\n\n";

// Unlike the chat completions style, an empty text delta gives an item here. Stopping the thinking
// block gives none, and tu_2 gets no tool_call_end because its block was never stopped. Usage is
// merged from two events: 20 input tokens from message_start, and 55 output tokens from
// message_delta in place of the earlier 1. The unmapped stop reason "refusal" is kept under
// "other".
const char* kMessagesItems =
    R"({"kind":"stream_start","turn_id":"t1","provider_id":"claude","model":"claude-x"}
{"kind":"ping","turn_id":"t1"}
{"kind":"thinking_chunk","turn_id":"t1","text":"ponder"}
{"kind":"tool_call_start","turn_id":"t1","tool_id":"tu_1","name":"search"}
{"kind":"tool_call_args_chunk","turn_id":"t1","tool_id":"tu_1","args_chunk":"{\"q\":"}
{"kind":"tool_call_args_chunk","turn_id":"t1","tool_id":"tu_1","args_chunk":"\"x\"}"}
{"kind":"tool_call_end","turn_id":"t1","tool_id":"tu_1"}
{"kind":"tool_call_start","turn_id":"t1","tool_id":"tu_2","name":""}
{"kind":"text_chunk","turn_id":"t1","text":""}
{"kind":"text_chunk","turn_id":"t1","text":"Hi"}
{"kind":"stream_end","turn_id":"t1","stop_reason":{"kind":"other","reason":"refusal"},"usage":{"inputTokens":20,"outputTokens":55,"cacheReadTokens":null,"cacheCreationTokens":null}}
)";

// The same check for the messages style, with LF line endings only. The largest piece exceeds the
// transcript, so that run sends it in one write.
TEST(MessagesStream, GoldenItemsWhateverTheChunking) {
  auto request = request_for("claude");
  request.system = "sys";
  // Zero is a value that was given, so it must reach the body as 0 and not be swapped for the 4096
  // seen in the other style.
  request.max_tokens = 0;
  request.tools = Json::parse(R"([{"name":"search","input_schema":{"type":"object"}}])");
  for (std::size_t piece : {std::size_t{1}, std::size_t{13}, std::size_t{100000}}) {
    auto run = run_against(serve_stream(kMessagesTranscript, piece), request);
    EXPECT_EQ(joined(run.items), kMessagesItems) << "piece " << piece;
  }
  auto run = run_against(serve_stream(kMessagesTranscript, 100000), request);
  ASSERT_EQ(run.requests.size(), 1u);
  EXPECT_EQ(run.requests[0].target, "/v1/messages");
  // The system text is a field of its own here and not a message, and the blank assistant answer
  // stays in the list with its two spaces.
  EXPECT_EQ(run.requests[0].body,
            R"({"max_tokens":0,"messages":[{"content":"hi","role":"user"},{"content":"  ","role":"assistant"},)"
            R"({"content":null,"role":"assistant","tool_calls":null}],"model":"m-1","stream":true,"system":"sys",)"
            R"("tools":[{"input_schema":{"type":"object"},"name":"search"}]})");
  // This style carries the bare key in x-api-key, so no bearer value may appear as well.
  EXPECT_EQ(run.requests[0].header("x-api-key"), "sk-claude");
  EXPECT_EQ(run.requests[0].header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(run.requests[0].header("authorization"), "");
}

// Whatever text carries a NUL (the user's message with the filter off, an
// answer, the persona's context, a tool's schema), the provider reads U+FFFD
// in its place, in both request styles.
TEST(ChatStreams, ANulLeavesAsTheReplacementCharacterWhereverItStands) {
  using namespace std::string_literals;
  // The `s` suffix keeps all three bytes. A plain literal converted to a string would end at the
  // NUL, and the test would then send just "a".
  const std::string nul = "a\0b"s;
  // The literal is split before "b" because b is a hex digit, and the compiler would read it as
  // part of the \xBD escape.
  const char* kMark = "a\xEF\xBF\xBD" "b";
  // One place a NUL can stand: `put` plants it in a new request, and `expected_part` is the piece
  // of JSON that must then occur in the body sent.
  struct Case {
    std::string name;
    std::function<void(ChatRequest&)> put;
    std::string expected_part;
  };
  std::vector<Case> cases = {
      {"the user's message", [&](ChatRequest& r) { r.messages[0]["content"] = nul; },
       R"({"content":")" + std::string(kMark) + R"(","role":"user"})"},
      {"an earlier answer", [&](ChatRequest& r) { r.messages[1]["content"] = nul + " "; },
       R"({"content":")" + std::string(kMark) + R"( ","role":"assistant"})"},
      {"the persona's context", [&](ChatRequest& r) { r.system = nul; }, std::string(kMark)},
      {"a tool's schema, key and value",
       [&](ChatRequest& r) { r.tools = Json::array({Json{{nul, Json{{"description", nul}}}}}); },
       R"([{")" + std::string(kMark) + R"(":{"description":")" + std::string(kMark) + R"("}}])"},
  };
  for (std::string provider : {"openai", "claude"}) {
    for (const auto& c : cases) {
      auto request = request_for(provider);
      c.put(request);
      // The empty stream makes the turn end in an error, which does not matter here, since only
      // the recorded request is examined.
      auto run = run_against(serve_stream("", 1), request);
      ASSERT_EQ(run.requests.size(), 1u) << provider << ": " << c.name;
      const std::string& body = run.requests[0].body;
      EXPECT_EQ(body.find('\0'), std::string::npos) << provider << ": " << c.name;
      EXPECT_EQ(body.find("\\u0000"), std::string::npos) << provider << ": " << c.name << "\n" << body;
      EXPECT_NE(body.find(c.expected_part), std::string::npos) << provider << ": " << c.name << "\n" << body;
    }
  }
}

// Answers with one complete response in place of a stream. The arguments are copied into the
// script, which runs later on the server's side.
FakeHttpServer::Script respond(int status, std::string body, std::vector<std::pair<std::string, std::string>> headers = {}) {
  return [=](const HttpRequest&, HttpConnection& c) { c.respond(status, body, headers); };
}

// Compares the whole item list for each ending, so a second terminal item or a stray one would
// fail. Retry-After 3 becomes 3000 ms. The 400 body of 300 a's and 500 b's is cut to 500
// characters, leaving all the a's and 200 b's. An `error` key counts even when its value is null,
// and an event that fails gives nothing but the error, so the text "dropped" never shows.
TEST(ChatStreams, EveryWayOfEndingGivesOneTerminalItem) {
  const std::string start = R"({"kind":"stream_start","turn_id":"t1","provider_id":"openai","model":"g"})";
  // Pieces of five bytes cut through field names and JSON, so these endings are also met with
  // partial lines in the buffer.
  auto openai_events = [](std::string events) { return serve_stream(events, 5); };
  struct Case {
    std::string name;
    std::string provider;
    FakeHttpServer::Script script;
    // The complete expected output. Items emitted before a failure stay in the list, as in the
    // early close, where the start and the text "x" precede the error.
    std::vector<std::string> items;
  } cases[] = {
      {"429 with retry-after", "openai", respond(429, "slow down", {{"Retry-After", "3"}}),
       {R"({"kind":"stream_error","turn_id":"t1","error":{"kind":"rate_limited","provider_id":"openai","retry_after_ms":3000}})"}},
      {"400 body cut to 500 characters", "groq", respond(400, std::string(300, 'a') + std::string(500, 'b')),
       {R"({"kind":"stream_error","turn_id":"t1","error":{"kind":"query_invalid","provider_id":"groq","detail":")" +
        std::string(300, 'a') + std::string(200, 'b') + R"("}})"}},
      {"401 whatever the body", "claude", respond(401, "{\"x\":1}"),
       {R"({"kind":"stream_error","turn_id":"t1","error":{"kind":"key_invalid","provider_id":"claude"}})"}},
      {"inline error after the start", "openai",
       openai_events("data: {\"model\":\"g\"}\n\ndata: {\"error\":{\"type\":\"insufficient_quota\",\"message\":\"m\"}}\n\n"),
       {start, R"({"kind":"stream_error","turn_id":"t1","error":{"kind":"quota_exhausted","provider_id":"openai"}})"}},
      {"inline null error", "openai", openai_events("data: {\"error\":null}\n\n"),
       {R"({"kind":"stream_error","turn_id":"t1","error":{"kind":"wire_format","provider_id":"openai","detail":"unknown error.type='': "}})"}},
      {"early close", "openai", openai_events("data: {\"model\":\"g\"}\n\ndata: {\"choices\":[{\"delta\":{\"content\":\"x\"}}]}\n\ndata: [DO"),
       {start, R"({"kind":"text_chunk","turn_id":"t1","text":"x"})",
        R"({"kind":"stream_error","turn_id":"t1","error":{"kind":"wire_format","provider_id":"openai","detail":"SSE stream closed without [DONE] terminator"}})"}},
      // A CR that is the body's last byte ends its line, so the event it
      // completes still counts: the turn ends normally.
      {"[DONE] ended by a lone CR", "openai",
       openai_events("data: {\"model\":\"g\"}\n\ndata: {\"choices\":[{\"finish_reason\":\"stop\"}]}\n\ndata: [DONE]\n\r"),
       {start, R"({"kind":"stream_end","turn_id":"t1","stop_reason":{"kind":"end_turn"},"usage":null})"}},
      {"CR-ended stream ending CR CR", "openai",
       openai_events("data: {\"model\":\"g\"}\r\rdata: {\"choices\":[{\"delta\":{},\"finish_reason\":\"length\"}],\"usage\":{\"prompt_tokens\":1,\"completion_tokens\":2}}\r\rdata: [DONE]\r\r"),
       {start, R"({"kind":"stream_end","turn_id":"t1","stop_reason":{"kind":"max_tokens"},"usage":{"inputTokens":1,"outputTokens":2,"cacheReadTokens":null,"cacheCreationTokens":null}})"}},
      {"message_stop ended by a lone CR", "claude",
       serve_stream("event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"model\":\"c\"}}\n\nevent: message_stop\ndata: {\"type\":\"message_stop\"}\n\r", 3),
       {R"({"kind":"stream_start","turn_id":"t1","provider_id":"claude","model":"c"})",
        R"({"kind":"stream_end","turn_id":"t1","stop_reason":{"kind":"end_turn"},"usage":null})"}},
      {"plain JSON body", "claude", respond(200, "{\"id\":1}"),
       {R"({"kind":"stream_error","turn_id":"t1","error":{"kind":"wire_format","provider_id":"claude","detail":"SSE stream closed without message_stop"}})"}},
      {"tool arguments without an id", "openai",
       openai_events("data: {\"choices\":[{\"delta\":{\"content\":\"dropped\",\"tool_calls\":[{\"index\":0,\"function\":{\"arguments\":\"{}\"}}]}}]}\n\n"),
       {R"({"kind":"stream_error","turn_id":"t1","error":{"kind":"wire_format","provider_id":"openai","detail":"tool_calls args for slot 0 with no prior id"}})"}},
      {"event without a name", "claude", serve_stream("data: {}\n\n", 3),
       {R"({"kind":"stream_error","turn_id":"t1","error":{"kind":"wire_format","provider_id":"claude","detail":"SSE event missing 'event:' field"}})"}},
      {"error event", "claude", serve_stream("event: error\ndata: {\"error\":{\"type\":\"overloaded_error\"}}\n\n", 3),
       {R"({"kind":"stream_error","turn_id":"t1","error":{"kind":"quota_exhausted","provider_id":"claude"}})"}},
      {"input json without a block", "claude",
       serve_stream("event: content_block_delta\ndata: {\"index\":4,\"delta\":{\"type\":\"input_json_delta\"}}\n\n", 3),
       {R"({"kind":"stream_error","turn_id":"t1","error":{"kind":"wire_format","provider_id":"claude","detail":"input_json_delta for index 4 with no prior tool_use block"}})"}},
  };
  for (auto& c : cases) {
    auto run = run_against(c.script, request_for(c.provider));
    EXPECT_EQ(run.items, c.items) << c.name;
  }
  // Not JSON: the parser's own message follows the fixed prefix.
  auto bad = run_against(serve_stream("event: ping\ndata: nope\n\n", 4), request_for("claude"));
  // Just the part up to the parser's own words is compared, since those belong to the JSON library
  // and may change with it.
  ASSERT_EQ(bad.items.size(), 1u);
  EXPECT_NE(bad.items[0].find(R"("detail":"SSE JSON parse failed on event 'ping': )"), std::string::npos);
}

TEST(ChatStreams, FailuresBeforeAnyEvent) {
  // Counts the requests that reach the server. The runs below fail before sending, so it must
  // still be zero at the end.
  int hits = 0;
  FakeHttpServer::Script counting = [&](const HttpRequest&, HttpConnection& c) {
    ++hits;
    c.respond(200);
  };
  // The detail names anthropic, while provider_id keeps the caller's "claude". Both spellings are
  // part of the expected text.
  auto no_key = run_against(counting, request_for("claude"), false);
  EXPECT_EQ(no_key.items, (std::vector<std::string>{
                              R"({"kind":"stream_error","turn_id":"t1","error":{"kind":"not_configured","provider_id":"claude","detail":"no active key for anthropic"}})"}));
  // An empty profile id makes the key listing itself fail, which is reported with a different
  // detail from a profile that simply has no key.
  auto empty_profile = request_for("xai");
  empty_profile.profile_id = "";
  auto listed = run_against(counting, empty_profile, false);
  EXPECT_EQ(listed.items, (std::vector<std::string>{
                              R"({"kind":"stream_error","turn_id":"t1","error":{"kind":"not_configured","provider_id":"xai","detail":"list_active_keys failed: identifier_empty"}})"}));
  EXPECT_EQ(hits, 0);

  // A key with a line break never reaches a header, and is not repeated.
  TempDir dir;
  // run_against stores a key of its own making, so this case sets up the directory and the server
  // by hand.
  testing::store_active_key(dir.path(), "p1", "openai", "sk-secret\r\nX-Evil: 1");
  FakeHttpServer server(counting);
  std::vector<std::string> items;
  auto adapter = chat_adapter_for("openai");
  run_chat_stream(dir.path(), request_for("openai"), *adapter,
                  [&](const Json& item) {
                    items.push_back(dump_compact(item));
                    return Status{};
                  },
                  {.origin = server.origin()});
  ASSERT_EQ(items.size(), 1u);
  // The failure comes back as a network error, although no connection was served. The item must
  // not quote the key, because items are handed on to the caller.
  EXPECT_NE(items[0].find(R"("kind":"network")"), std::string::npos);
  EXPECT_EQ(items[0].find("sk-secret"), std::string::npos);
  EXPECT_EQ(hits, 0);
}

// Four runs share one directory and one item list, which is cleared before each further run. Each
// run gets a new adapter, as in run_against.
TEST(ChatStreams, TransportFailuresAndStalls) {
  TempDir dir;
  testing::store_active_key(dir.path(), "p1", "openai", "sk");
  std::vector<std::string> items;
  auto adapter = chat_adapter_for("openai");
  auto collect = [&](const Json& item) {
    items.push_back(dump_compact(item));
    return Status{};
  };
  // Nothing is expected to listen on port 1 of the local machine, so the connection fails at once
  // and no timer is involved.
  run_chat_stream(dir.path(), request_for("openai"), *adapter, collect, {.origin = "http://127.0.0.1:1"});
  ASSERT_EQ(items.size(), 1u);
  EXPECT_NE(items[0].find(R"("kind":"network")"), std::string::npos);
  EXPECT_EQ(items[0].find("timed_out"), std::string::npos) << "a provider out of reach did not time out";

  // A provider that takes the request and never answers did not answer in
  // time: it was reached.
  items.clear();
  // The peer accepts the request and sends no response head, so the 300 ms head limit is the one
  // that runs out. The detail below repeats that number.
  FakeHttpServer mute([](const HttpRequest&, HttpConnection& c) { c.hold(10000); });
  auto adapter_mute = chat_adapter_for("openai");
  run_chat_stream(dir.path(), request_for("openai"), *adapter_mute, collect,
                  {.origin = mute.origin(), .limits = {.connect_timeout_ms = 2000, .head_timeout_ms = 300}});
  EXPECT_EQ(items, (std::vector<std::string>{
                       R"({"kind":"stream_error","turn_id":"t1","error":{"kind":"network","provider_id":"openai","detail":"no answer within 300 ms","timed_out":true}})"}));

  // A peer that sends part of a stream and then goes silent is given up on.
  items.clear();
  // The head and one event do arrive here, so the head limit is already met and only the stall
  // limit of one second can end the wait.
  FakeHttpServer stalling([](const HttpRequest&, HttpConnection& c) {
    c.write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\ndata: {\"model\":\"g\"}\n\n");
    c.hold(10000);
  });
  auto adapter2 = chat_adapter_for("openai");
  run_chat_stream(dir.path(), request_for("openai"), *adapter2, collect,
                  {.origin = stalling.origin(), .limits = {.connect_timeout_ms = 2000, .stall_timeout_s = 1}});
  // The first item is the stream_start from the event that got through. The cause of the read
  // failure is left open, as its wording comes from below this code.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_NE(items[1].find(R"("detail":"stream read failed: )"), std::string::npos);
  EXPECT_NE(items[1].find(R"("timed_out":true)"), std::string::npos);

  // An emission failure stops reading and makes one attempt at a terminal item.
  items.clear();
  // The item is recorded before the callback reports failure, so the refused one is in the list
  // too. With this transcript that gives stream_start, the refused text "Hel", and then the
  // terminal error carrying "window gone".
  int calls = 0;
  FakeHttpServer server(serve_stream(kOpenAiTranscript, 4096));
  auto adapter3 = chat_adapter_for("openai");
  run_chat_stream(dir.path(), request_for("openai"), *adapter3,
                  [&](const Json& item) -> Status {
                    items.push_back(dump_compact(item));
                    return ++calls == 2 ? fail("window gone") : Status{};
                  },
                  {.origin = server.origin()});
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[2],
            R"({"kind":"stream_error","turn_id":"t1","error":{"kind":"network","provider_id":"openai","detail":"event emit failed: window gone"}})");
}

// A stop must wake a read that is already waiting. With a stall limit of 300 seconds, a stop that
// was noticed only between reads would hold this test up for minutes.
TEST(ChatStreams, AStopClosesTheStreamAtOnceWithOneTerminalItem) {
  TempDir dir;
  testing::store_active_key(dir.path(), "p1", "openai", "sk");
  // The provider would keep the line open far longer than any test runs.
  FakeHttpServer silent([](const HttpRequest&, HttpConnection& c) {
    c.write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\ndata: {\"model\":\"g\"}\n\n");
    c.hold(60000);
  });
  TurnStopRegistry registry;
  // The run gets just a raw pointer from this handle, so the handle has to stay alive until
  // run_chat_stream has returned.
  auto stop = registry.register_turn("t1");
  std::vector<std::string> items;
  auto adapter = chat_adapter_for("openai");
  // The user stops as soon as the stream has started; the wait on the
  // silent peer ends then, not at the stall time-out.
  run_chat_stream(
      dir.path(), request_for("openai"), *adapter,
      [&](const Json& item) {
        items.push_back(dump_compact(item));
        // The stop is made from inside the emit callback, so the registry has to accept it while
        // the run is in the middle of emitting. The size check makes it happen once, on
        // stream_start, and not again on the terminal item.
        if (items.size() == 1) { EXPECT_TRUE(registry.stop("t1")); }
        return Status{};
      },
      {.origin = silent.origin(), .limits = {.connect_timeout_ms = 2000, .stall_timeout_s = 300}, .stop = stop.get()});
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1], R"({"kind":"stream_error","turn_id":"t1","error":{"kind":"network","provider_id":"openai","detail":"stopped by the user"}})");
  // Removing the entry takes both the turn id and the handle it was registered with. After that,
  // the id is unknown and stop reports false.
  registry.unregister("t1", stop.get());
  EXPECT_FALSE(registry.stop("t1"));
}

// Provider ids are matched with their case, so "Claude" is refused while "claude" is accepted
// further down.
TEST(ExternalChatStart, CommandAcceptsOnlyChatProviders) {
  testing::FakeApp f;
  Json req = {{"turnId", "t9"}, {"profileId", "p1"}, {"providerId", "Claude"}, {"model", "m"}, {"messages", nullptr}};
  auto refused = f.call("external_chat_start", Json{{"request", req}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(dump_compact(refused.error()),
            R"({"detail":"external_chat_start: provider 'Claude' is not a chat provider","kind":"not_configured","provider_id":"Claude"})");
  // The provider is still the refused "Claude", yet the answer is about the number. Arguments are
  // therefore decoded before the provider is looked at.
  req["maxTokens"] = -1;
  EXPECT_EQ(f.call("external_chat_start", Json{{"request", req}}).error(),
            "invalid args `request` for command `external_chat_start`: invalid value: integer `-1`, expected u32");
  EXPECT_EQ(f.call("external_chat_start", Json{{"request", "x"}}).error(),
            "invalid args `request` for command `external_chat_start`: invalid type: string \"x\", expected struct "
            "ExternalChatStartRequest");
  // The array form of a record is no request either: nothing starts.
  EXPECT_EQ(f.call("external_chat_start", Json{{"request", Json::array({"t9", "p1", "claude", "m", nullptr})}}).error(),
            "invalid args `request` for command `external_chat_start`: invalid type: sequence, expected struct "
            "ExternalChatStartRequest");
  // Covers all four refused calls above: none of them may have emitted an event.
  EXPECT_TRUE(f.events().empty());

  // No key: the turn is accepted and ends with its one error item.
  req["providerId"] = "claude";
  // A null limit is accepted like one left out, and the null `messages` does not stop the turn
  // from being accepted either.
  req["maxTokens"] = nullptr;
  auto ack = f.call("external_chat_start", Json{{"request", req}});
  ASSERT_TRUE(ack) << ack.error();
  EXPECT_EQ(dump_compact(*ack), R"({"turnId":"t9","accepted":true})");
  // The acknowledgement does not wait for the turn, which works on the runtime. Reading the events
  // before the runtime is idle would race with the error item.
  f.app().runtime().wait_idle(5000);
  auto events = f.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "external_chat_delta");
  EXPECT_EQ(dump_compact(events[0].second),
            R"({"kind":"stream_error","turn_id":"t9","error":{"kind":"not_configured","provider_id":"claude","detail":"no active key for anthropic"}})");
  // The ended turn's stop entry went with it; stopping an ended or unknown
  // turn is no error.
  EXPECT_FALSE(f.app().state<TurnStopRegistry>().stop("t9"));
  auto stopped = f.call("abort_inference_stream", Json{{"requestId", "t9"}});
  ASSERT_TRUE(stopped) << stopped.error();
  EXPECT_EQ(dump_compact(*stopped), "null");
  // The id has to be a string; a number is refused as a bad argument and not treated as an unknown
  // turn.
  EXPECT_FALSE(f.call("abort_inference_stream", Json{{"requestId", 5}}));
}

}  // namespace
}  // namespace zv::services::external_http
