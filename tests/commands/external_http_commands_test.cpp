// The two commands through the dispatcher: argument reading, refusals as
// adapter error records, and a turn under a key stored with the key commands.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "commands/external_http/external_http.h"
#include "fakes/fake_app.h"
#include "fakes/fake_providers.h"

namespace zv {
namespace {

using testing::FakeApp;

Json chat_args(Json request) { return Json{{"request", std::move(request)}}; }

// The fields the reader needs, with the optional maxTokens left out, so a test changes one field
// and any refusal comes from that change alone.
Json chat_request(std::string provider) {
  return Json{{"turnId", "turn-9"}, {"profileId", "p1"}, {"providerId", std::move(provider)},
              {"model", "m"},       {"messages", Json::array()}};
}

// Polls the app's recorded events every 5 ms until this turn has a stream_end or stream_error. The
// list is rebuilt from the start on each pass, so no delta is counted twice.
std::vector<Json> deltas_until_terminal(FakeApp& f, const std::string& turn, int ms = 5000) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    std::vector<Json> out;
    bool done = false;
    for (const auto& [name, payload] : f.events()) {
      if (name != "external_chat_delta" || payload["turn_id"] != turn) continue;
      out.push_back(payload);
      done = done || payload["kind"] == "stream_end" || payload["kind"] == "stream_error";
    }
    // Running out of time returns whatever has arrived and fails nothing here, so callers must
    // assert the size before they index the result.
    if (done || std::chrono::steady_clock::now() > until) return out;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

TEST(ExternalChatStart, ArgumentsAreReadStrictly) {
  FakeApp f;
  struct Case {
    Json request;
    std::string error;
  };
  // Both numbers are refused, but differently: -1 is an integer outside u32's range, hence
  // "invalid value", while 1.5 is not an integer at all, hence "invalid type".
  Json negative = chat_request("openai");
  negative["maxTokens"] = -1;
  Json fraction = chat_request("openai");
  fraction["maxTokens"] = 1.5;
  Json no_messages = chat_request("openai");
  no_messages.erase("messages");
  const Case cases[] = {
      {Json("x"), "invalid type: string \"x\", expected struct ExternalChatStartRequest"},
      {no_messages, "missing field `messages`"},
      {negative, "invalid value: integer `-1`, expected u32"},
      {fraction, "invalid type: floating point `1.5`, expected u32"},
  };
  for (const auto& c : cases) {
    auto r = f.call("external_chat_start", chat_args(c.request));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "invalid args `request` for command `external_chat_start`: " + c.error);
  }
}

// Provider ids match by exact case: "Claude" is refused here, while the next test's "claude" is
// accepted. The refusal is the call's own answer, not a delta.
TEST(ExternalChatStart, OnlyChatProvidersAreAccepted) {
  FakeApp f;
  auto r = f.call("external_chat_start", chat_args(chat_request("Claude")));
  ASSERT_FALSE(r);
  // Comparing the dumped text pins the order of the keys as well as their values.
  EXPECT_EQ(dump_compact(r.error()),
            R"({"detail":"external_chat_start: provider 'Claude' is not a chat provider","kind":"not_configured","provider_id":"Claude"})");
  // An absence cannot be waited for, so this pause gives a wrongly started turn time to emit
  // something before the list is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(f.events().empty());
}

TEST(ExternalChatStart, AcknowledgesThenAKeylessTurnEndsWithOneError) {
  FakeApp f;
  Json req = chat_request("claude");
  // Reading only requires that messages be present: a string passes, and a null maxTokens is
  // accepted too. The call is therefore acknowledged, and the missing key is reported later as a
  // stream_error event.
  req["messages"] = "not an array";
  req["maxTokens"] = nullptr;
  auto r = f.call("external_chat_start", chat_args(req));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(dump_compact(*r), R"({"turnId":"turn-9","accepted":true})");
  auto deltas = deltas_until_terminal(f, "turn-9");
  ASSERT_EQ(deltas.size(), 1u);
  EXPECT_EQ(dump_compact(deltas[0]),
            R"({"kind":"stream_error","turn_id":"turn-9","error":{"kind":"not_configured","provider_id":"claude","detail":"no active key for anthropic"}})");
}

TEST(ExternalChatStart, ATurnUsesTheProfilesActiveStoredKey) {
  FakeApp f;
  auto key_req = [](Json r) { return Json{{"request", std::move(r)}}; };
  // Two keys are stored so that the choice shows: a turn that took the first one would send sk-old
  // and fail the header check at the end.
  ASSERT_TRUE(f.call("provider_key_set", key_req({{"profileId", "p1"}, {"providerId", "openai"}, {"keyName", "old"}, {"secret", "sk-old"}})));
  ASSERT_TRUE(f.call("provider_key_set", key_req({{"profileId", "p1"}, {"providerId", "openai"}, {"keyName", "main"}, {"secret", "sk-stored"}})));
  ASSERT_TRUE(f.call("provider_key_active_set", key_req({{"profileId", "p1"}, {"providerId", "openai"}, {"keyName", "main"}})));

  testing::FakeHttpServer server([](const testing::HttpRequest&, testing::HttpConnection& c) {
    testing::respond_sse(c, "data: {\"model\":\"m\",\"choices\":[{\"delta\":{\"content\":\"hi\"}}]}\n\ndata: [DONE]\n\n");
  });
  // The app's own environment with just the origin replaced: the key still comes from the app's
  // store, while the request goes to the local server whichever provider is asked for. The lambda
  // holds the server by reference, so the server is declared first.
  auto env = commands::external_http::app_provider_env(f.app());
  env.origin = [&](std::string_view) -> std::optional<std::string> { return server.origin(); };
  services::external_http::ExternalChatStartRequest r;
  r.turn_id = "turn-9";
  r.profile_id = "p1";
  r.provider_id = "openai";
  r.model = "m";
  r.messages = Json::array();
  auto ack = commands::external_http::start_chat(f.app(), r, env);
  ASSERT_TRUE(ack);
  auto deltas = deltas_until_terminal(f, "turn-9");
  // One delta comes before the text, then "hi" from the single content chunk, then the end.
  ASSERT_EQ(deltas.size(), 3u);
  EXPECT_EQ(deltas[1]["text"], "hi");
  EXPECT_EQ(deltas[2]["kind"], "stream_end");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].header("authorization"), "Bearer sk-stored");
}

TEST(ExternalSearch, RefusalsAreAdapterErrorRecords) {
  FakeApp f;
  auto call = [&](Json req) { return f.call("external_search", Json{{"request", std::move(req)}}); };
  // A missing field is refused while the arguments are read, so the answer is a plain string and
  // not a record.
  auto missing = call({{"profileId", "p1"}, {"providerId", "brave_search"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "invalid args `request` for command `external_search`: missing field `query`");

  // Each case stops at a different step: the provider's name, again matched by case, then the
  // profile's id, then the key lookup. The odd options (5 and null) and the empty query draw no
  // refusal of their own before those steps.
  const std::pair<Json, std::string> cases[] = {
      {{{"profileId", "p1"}, {"providerId", "BRAVE_SEARCH"}, {"query", "q"}},
       R"({"detail":"external_search: provider 'BRAVE_SEARCH' not wired","kind":"not_configured","provider_id":"BRAVE_SEARCH"})"},
      {{{"profileId", ""}, {"providerId", "brave_search"}, {"query", "q"}, {"options", 5}},
       R"({"detail":"list_active_keys failed: identifier_empty","kind":"not_configured","provider_id":"brave_search"})"},
      {{{"profileId", "p1"}, {"providerId", "tavily_search"}, {"query", ""}, {"options", nullptr}},
       R"({"detail":"no active key for tavily_search","kind":"not_configured","provider_id":"tavily_search"})"},
  };
  for (const auto& [req, error] : cases) {
    auto r = call(req);
    ASSERT_FALSE(r);
    EXPECT_EQ(dump_compact(r.error()), error);
  }
}

}  // namespace
}  // namespace zv
