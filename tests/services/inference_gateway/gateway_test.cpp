// The gateway: request body and URL, line splitting and parsing, and whole
// streams from the scripted runtime (splits, drips, caps, early ends, status
// errors, cancellation).
#include "services/inference_gateway/gateway.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "fakes/fake_runtime.h"
#include "fakes/wait.h"

namespace zv::services::inference_gateway {
namespace {

using testing::FakeRuntimeServer;
using testing::Script;

InferenceMessage msg(InferenceRole r, std::string c) { return {r, std::move(c)}; }

TEST(GatewayRequest, BodyKeysSortedAndFloatsWidened) {
  InferenceRequest chat;
  chat.model = "m1";
  chat.messages = {msg(InferenceRole::System, "S"), msg(InferenceRole::User, "U\u00e9\n")};
  chat.options.temperature = 0.7f;
  chat.options.top_p = 1.0f;
  chat.options.num_predict = 128;
  chat.options.stop = std::vector<std::string>{"</s>"};
  // Options left unset do not appear at all, and 1.0 keeps its fraction. The sorted dump fixes the
  // key order, which lets the body be compared as text.
  EXPECT_EQ(dump_sorted_compact(build_request_body(chat)),
            "{\"messages\":[{\"content\":\"S\",\"role\":\"system\"},{\"content\":\"U\u00e9\\n\",\"role\":\"user\"}],"
            "\"model\":\"m1\",\"options\":{\"num_predict\":128,\"stop\":[\"</s>\"],\"temperature\":0.699999988079071,"
            "\"top_p\":1.0},\"stream\":true}");

  InferenceRequest gen;
  gen.model = "m";
  gen.protocol = InferenceProtocol::Generate;
  // JSON has no infinity, so the dump writes null under a key that stays present.
  gen.options.temperature = std::numeric_limits<float>::infinity();
  struct Case {
    std::vector<InferenceMessage> messages;
    std::string tail;
  };
  // Generate takes one prompt, so the last message becomes it and the system text goes under
  // system: of S, U and A the body carries A and S, and U is left out. A lone system message fills
  // both, and no messages give an empty prompt without system.
  const std::vector<Case> cases = {
      {{msg(InferenceRole::System, "S"), msg(InferenceRole::User, "U"), msg(InferenceRole::Assistant, "A")},
       R"("prompt":"A","stream":true,"system":"S"})"},
      {{msg(InferenceRole::User, "U")}, R"("prompt":"U","stream":true})"},
      {{}, R"("prompt":"","stream":true})"},
      {{msg(InferenceRole::System, "S")}, R"("prompt":"S","stream":true,"system":"S"})"},
  };
  for (const auto& c : cases) {
    gen.messages = c.messages;
    EXPECT_EQ(dump_sorted_compact(build_request_body(gen)), R"({"model":"m","options":{"temperature":null},)" + c.tail);
  }
  gen.options = {};
  gen.messages = {};
  EXPECT_EQ(dump_sorted_compact(build_request_body(gen)), R"({"model":"m","options":{},"prompt":"","stream":true})");
}

// A conversation kept in the core goes out with its messages encoded one by
// one beforehand: the body is byte for byte the one the messages would make.
TEST(GatewayRequest, EncodedMessagesMakeTheSameBody) {
  // The texts cover what JSON has to escape or may pass through: quotes, a backslash, a tab, a
  // control character, line ends, characters of two, three and four UTF-8 bytes, and an empty
  // string.
  const std::vector<InferenceMessage> messages = {
      msg(InferenceRole::System, "Be \"brief\"\\"),
      msg(InferenceRole::User, "tab\there\u0001 \u00e9\u4e2d \U0001F600 [EMAIL_01]"),
      msg(InferenceRole::Assistant, "line\nnext\r\n</s>"),
      msg(InferenceRole::User, ""),
  };
  InferenceRequest whole;
  whole.model = "llama3:8b";
  whole.messages = messages;
  whole.options.temperature = 0.7f;
  whole.options.stop = std::vector<std::string>{"</s>"};
  InferenceRequest encoded = whole;
  // Emptied so that the text can come from nowhere but the encoded list; left in place, the plain
  // messages could hide a list that is ignored.
  encoded.messages.clear();
  encoded.encoded_messages.emplace();
  for (const auto& m : messages)
    encoded.encoded_messages->push_back(std::make_shared<const std::string>(message_json(role_text(m.role), m.content)));
  EXPECT_EQ(request_body_text(encoded), dump_sorted_compact(build_request_body(whole)));
  EXPECT_EQ(request_body_text(whole), dump_sorted_compact(build_request_body(whole)));
  // The list is still set here, just empty, and has to match a request with no messages.
  encoded.encoded_messages->clear();
  whole.messages.clear();
  EXPECT_EQ(request_body_text(encoded), dump_sorted_compact(build_request_body(whole)));
}

TEST(GatewayRequest, EndpointDropsEveryTrailingSlash) {
  InferenceRequest r;
  EXPECT_EQ(endpoint_url(r), "http://127.0.0.1:11434/api/chat");
  r.base_url = "http://127.0.0.1:11434///";
  EXPECT_EQ(endpoint_url(r), "http://127.0.0.1:11434/api/chat");
  r.protocol = InferenceProtocol::Generate;
  // Slashes go from the end alone: the path x of the base stays in front of the API path.
  r.base_url = "http://h:1/x/";
  EXPECT_EQ(endpoint_url(r), "http://h:1/x/api/generate");
}

TEST(GatewayLines, PopLineCutsAtLineFeedAndOneCarriageReturn) {
  // The first line loses its LF and one CR and keeps the other CR; the second is empty; the third
  // has a byte that is not UTF-8, returned as U+FFFD. What follows has no LF yet, so nothing is
  // returned and tail waits for more bytes.
  std::string pending = "a\r\r\n\nb\xff\ntail";
  EXPECT_EQ(pop_line(pending), "a\r");
  EXPECT_EQ(pop_line(pending), "");
  EXPECT_EQ(pop_line(pending), "b\uFFFD");
  EXPECT_EQ(pop_line(pending), std::nullopt);
  EXPECT_EQ(pending, "tail");
}

// Turns an item into one string, so whole streams compare as lists. The word nothing stands for a
// line that yields no item, and an error reads as its code, a colon and its detail.
std::string describe(const std::optional<InferenceItem>& item) {
  if (!item) return "nothing";
  if (auto* c = std::get_if<InferenceChunk>(&*item))
    return c->kind == InferenceChunk::Kind::Token ? "token:" + c->text : "done:" + std::to_string(c->total);
  const auto& e = std::get<InferenceError>(*item);
  return std::string(e.code()) + ":" + e.detail();
}

TEST(GatewayLines, ParseLineTable) {
  using P = InferenceProtocol;
  struct Case {
    std::string line;
    P protocol;
    std::string expected;
  };
  // done is looked at before the text, so the x beside it is dropped, but only the boolean true
  // counts. eval_count must be a whole number of zero or more, else the total is 0, and its low 32
  // bits are kept: 4294967297 is 2 to the 32nd plus 1 and gives 1. Valid JSON with nothing known
  // in it, such as an error object, gives no item rather than a failure.
  const std::vector<Case> cases = {
      {"\r", P::Generate, "nothing"},
      {" \t\u3000", P::Chat, "nothing"},
      {R"({"response":""})", P::Generate, "nothing"},
      {R"({"response":"x"})", P::Generate, "token:x"},
      {R"({"response":"x"})", P::Chat, "nothing"},
      {R"({"message":{"role":"assistant","content":"Hi"}})", P::Chat, "token:Hi"},
      {R"({"message":{"content":5}})", P::Chat, "nothing"},
      {R"({"done":true,"eval_count":42,"response":"x"})", P::Generate, "done:42"},
      {R"({"done":true,"eval_count":-1})", P::Generate, "done:0"},
      {R"({"done":true,"eval_count":1.5})", P::Generate, "done:0"},
      {R"({"done":true,"eval_count":4294967297})", P::Generate, "done:1"},
      {R"({"done":true})", P::Chat, "done:0"},
      {R"({"done":"true","response":"x"})", P::Generate, "token:x"},
      {R"({"error":"model crashed"})", P::Generate, "nothing"},
      {R"([1,2])", P::Generate, "nothing"},
      // Half of a character reads as U+FFFD; a whole one, and what only
      // looks like an escape, as written.
      {R"({"message":{"content":"plan \ud800 end"}})", P::Chat, "token:plan \uFFFD end"},
      {R"({"response":"\uDC00\ud83d"})", P::Generate, "token:\uFFFD\uFFFD"},
      {R"({"response":"\ud83d\ud83d\ude00!"})", P::Generate, "token:\uFFFD\U0001F600!"},
      {R"({"response":"\\ud800 \u00e9"})", P::Generate, "token:\\ud800 \u00E9"},
      {R"({"done":true,"eval_count":3,"x":"\udfff"})", P::Chat, "done:3"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(parse_line(c.line, c.protocol)), c.expected) << c.line;
  auto bad = parse_line("{not json", P::Chat);
  EXPECT_TRUE(describe(bad).starts_with("invalid_response:json parse: ")) << describe(bad);
}

struct Run {
  std::vector<std::string> items;  // described
};

// Runs one stream to its end and describes every item.
std::vector<std::string> stream(Runtime& rt, InferenceRequest req) {
  // The sender needs a name and must live until the queue ends, because a dropped sender cancels
  // the stream.
  auto [tx, rx] = cancel_channel();
  ItemReceiver q = run_inference(rt, std::move(req), std::move(rx));
  std::vector<std::string> out;
  while (auto item = q.recv()) out.push_back(describe(*item));
  (void)tx;
  return out;
}

InferenceRequest to(const FakeRuntimeServer& fake, InferenceProtocol p = InferenceProtocol::Chat) {
  InferenceRequest r;
  r.model = "m1";
  r.messages = {msg(InferenceRole::User, "hello")};
  // The added slash makes each of these streams depend on the trimming in endpoint_url.
  r.base_url = fake.base_url() + "/";
  r.protocol = p;
  return r;
}

// The text goes in unescaped, so it must hold no quote, backslash or control character. The result
// ends in LF, ready to be joined.
std::string chat_line(const std::string& t) { return R"({"message":{"role":"assistant","content":")" + t + "\"}}\n"; }

TEST(GatewayStream, TokensThenDoneWhereverTheBodyIsCut) {
  // The bare CRLF is an empty line to be passed over, and the line after done must not become an
  // item.
  const std::string body = chat_line("Hel") + "\r\n" + chat_line("lo \u00e9\u4e16") + chat_line("!") +
                           R"({"done":true,"eval_count":3})" + "\n" + chat_line("after done");
  const std::vector<std::string> expected = {"token:Hel", "token:lo \u00e9\u4e16", "token:!", "done:3"};
  Runtime rt(4, 4);
  // A fixed seed gives the same cuts on each run, so a failing index can be repeated.
  std::mt19937 rng(7);
  std::vector<Script> scripts = {testing::ndjson_stream(body), testing::ndjson_stream(body, 1),
                                 testing::ndjson_stream(body, 7, 2)};
  for (int i = 0; i < 5; ++i) {
    // Cut the whole reply, head included, at random bytes.
    std::string wire = testing::ndjson_head() + testing::chunk(body) + testing::kLastChunk;
    Script s;
    for (size_t pos = 0; pos < wire.size();) {
      // Between 1 and 40 bytes and never 0, so the loop moves on. Cuts can fall in the head, in
      // the chunk framing or inside a character, and substr shortens the last piece.
      size_t n = 1 + rng() % 40;
      s.write(wire.substr(pos, n));
      pos += n;
    }
    scripts.push_back(s);
  }
  for (size_t i = 0; i < scripts.size(); ++i) {
    FakeRuntimeServer fake({{"POST /api/chat", scripts[i]}});
    EXPECT_EQ(stream(rt, to(fake)), expected) << i;
    auto reqs = fake.requests();
    // One request per stream: nothing is retried or sent twice.
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].headers["content-type"], "application/json");
    EXPECT_EQ(reqs[0].body,
              R"({"messages":[{"content":"hello","role":"user"}],"model":"m1","options":{},"stream":true})");
  }
}

TEST(GatewayStream, EndsWithOneErrorOnEveryFailure) {
  Runtime rt(4, 4);
  const std::string three_mib(3 << 20, 'x');
  struct Case {
    std::string name;
    Script script;
    InferenceProtocol protocol;
    std::vector<std::string> expected;  // a last entry ending in '*' matches by prefix
  };
  // A last line without LF is still read when the stream ends: a token or done in it counts, but
  // garbage there is taken for a cut stream, not a JSON error. A bad line that does end in LF
  // stops the stream at once, so b never comes. A redirect is reported by its status and not
  // followed.
  const std::vector<Case> cases = {
      {"404", Script::http(404, R"({"error":"model not found"})"), InferenceProtocol::Chat, {"http_status:HTTP 404"}},
      {"404 empty", Script::http(404, ""), InferenceProtocol::Chat, {"http_status:HTTP 404"}},
      {"redirect", Script::raw("HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/api/chat\r\nContent-Length: 0\r\n\r\n"),
       InferenceProtocol::Chat, {"http_status:HTTP 302"}},
      {"unterminated token", testing::ndjson_stream(R"({"message":{"content":"Hi"}})"), InferenceProtocol::Chat,
       {"token:Hi", "invalid_response:stream ended before done"}},
      {"unterminated done", testing::ndjson_stream(R"({"response":"a"})" "\n" R"({"done":true})"),
       InferenceProtocol::Generate, {"token:a", "done:0"}},
      {"unterminated garbage", testing::ndjson_stream(R"({"response":"a"})" "\n{oops"), InferenceProtocol::Generate,
       {"token:a", "invalid_response:stream ended before done"}},
      {"error line", testing::ndjson_stream(R"({"response":"a"})" "\n" R"({"error":"out of memory"})" "\n"),
       InferenceProtocol::Generate, {"token:a", "invalid_response:stream ended before done"}},
      {"bad json line", testing::ndjson_stream(R"({"response":"a"})" "\n{oops}\n" R"({"response":"b"})" "\n"),
       InferenceProtocol::Generate, {"token:a", "invalid_response:json parse: *"}},
      {"3 MiB line", testing::ndjson_stream(R"({"response":"a"})" "\n" + three_mib, 1 << 16),
       InferenceProtocol::Generate, {"token:a", "invalid_response:buffer overflow"}},
      {"early close", testing::ndjson_stream(chat_line("a") + R"({"message":{"content":"b)", 1 << 16, 0, true),
       InferenceProtocol::Chat, {"token:a", "invalid_response:*"}},
      {"closed before head", Script::raw(""), InferenceProtocol::Chat, {"invalid_response:*"}},
  };
  for (const auto& c : cases) {
    FakeRuntimeServer fake([&](const testing::RecordedRequest&) { return c.script; });
    auto got = stream(rt, to(fake, c.protocol));
    // Checked before the entries are indexed; it also shows that nothing follows the last expected
    // item.
    ASSERT_EQ(got.size(), c.expected.size()) << c.name << ": " << (got.empty() ? "" : got.back());
    for (size_t i = 0; i < got.size(); ++i) {
      const std::string& want = c.expected[i];
      if (want.ends_with('*')) EXPECT_TRUE(got[i].starts_with(want.substr(0, want.size() - 1))) << c.name << ": " << got[i];
      else EXPECT_EQ(got[i], want) << c.name;
    }
  }
}

TEST(GatewayStream, ConnectionFailuresAndForbiddenSchemes) {
  Runtime rt(2, 2);
  InferenceRequest r;
  r.model = "m";
  // Nobody listens on this port, so the connection itself fails. The file URL below is turned down
  // as an invalid response instead.
  r.base_url = "http://127.0.0.1:" + std::to_string(testing::unused_port());
  auto got = stream(rt, r);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].starts_with("unreachable:")) << got[0];
  r.base_url = "file:///etc";
  got = stream(rt, r);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].starts_with("invalid_response:")) << got[0];
}

TEST(GatewayStream, CancelBeforeTheHeadOrDroppedSenderAborts) {
  Runtime rt(2, 2);
  for (bool drop : {false, true}) {
    FakeRuntimeServer fake([](const testing::RecordedRequest&) { return Script().hold(); });
    auto [tx, rx] = cancel_channel();
    ItemReceiver q = run_inference(rt, to(fake), std::move(rx));
    // Cancelling only once the request has arrived makes sure that a connection is open and
    // waiting for a head that never comes.
    ASSERT_TRUE(fake.wait_for_requests(1));
    if (drop) {
      // Moved into a local that dies with this block, which drops the sender without a send.
      auto gone = std::move(tx);
    } else {
      tx.send();
    }
    std::vector<std::string> got;
    while (auto item = q.recv()) got.push_back(describe(*item));
    EXPECT_EQ(got, std::vector<std::string>{"aborted:user_requested"});
    EXPECT_TRUE(fake.wait_finished(1));  // the connection was dropped
  }
}

TEST(GatewayStream, CancelWakesAProducerBlockedOnAFullQueue) {
  Runtime rt(2, 2);
  std::string body;
  for (int i = 0; i < 100; ++i) body += chat_line("t" + std::to_string(i));
  // After its 100 tokens the reply stays open, so the end of the body cannot be what wakes the
  // gateway.
  FakeRuntimeServer fake([&](const testing::RecordedRequest&) { return testing::ndjson_stream(body).hold(); });
  auto [tx, rx] = cancel_channel();
  ItemReceiver q = run_inference(rt, to(fake), std::move(rx));
  ASSERT_TRUE(fake.wait_for_requests(1));
  // The gateway fills the queue and waits.
  ASSERT_TRUE(testing::eventually([&] { return q.sender_waiting(); })) << "the gateway never filled the queue";
  tx.send();
  std::vector<std::string> got;
  while (auto item = q.recv()) got.push_back(describe(*item));
  // The queue's full load of tokens is still delivered, then one abort. The token the producer was
  // blocked on is dropped.
  ASSERT_EQ(got.size(), kQueueCapacity + 1);
  EXPECT_EQ(got.front(), "token:t0");
  EXPECT_EQ(got.back(), "aborted:user_requested");
}

TEST(GatewayStream, AConsumerThatLeavesStopsTheGateway) {
  Runtime rt(2, 2);
  std::string body;
  for (int i = 0; i < 100; ++i) body += chat_line("t");
  FakeRuntimeServer fake([&](const testing::RecordedRequest&) { return testing::ndjson_stream(body).hold(); });
  auto [tx, rx] = cancel_channel();
  {
    // The receiver dies at the end of this block while tx lives on, so its leaving is the only
    // signal the gateway gets.
    ItemReceiver q = run_inference(rt, to(fake), std::move(rx));
    ASSERT_TRUE(q.recv().has_value());
  }
  EXPECT_TRUE(fake.wait_finished(1));
}

}  // namespace
}  // namespace zv::services::inference_gateway
