// The chat's conversation scrub: a turn hands over only what changed, and
// what leaves and what is restored is what the scrub of the whole joined
// text (the form every turn used to send) gives.
#include <gtest/gtest.h>

#include "base/fs_util.h"
#include "base/utf8.h"
#include "commands/inference/request.h"
#include "commands/inference/stream.h"
#include "fakes/fake_app.h"
#include "fakes/fake_runtime.h"
#include "fakes/wait.h"
#include "services/privacy_filter/conversation.h"
#include "state/reze_zadado.h"

namespace zv::commands::privacy_filter {
namespace {

namespace fs = std::filesystem;
namespace pf = services::privacy_filter;
using zv::testing::FakeApp;

using Messages = std::vector<std::pair<std::string, std::string>>;

// The JSON array a request's messages make.
std::string array_of(const pf::OutgoingMessages& out) {
  std::string json = "[";
  for (size_t i = 0; i < out.json.size(); ++i) json += (i > 0 ? "," : "") + *out.json[i];
  return json + "]";
}

std::string joined(const Messages& ms) {
  std::string out;
  for (size_t i = 0; i < ms.size(); ++i) {
    if (i > 0) out += pf::kScrubDelimiter;
    out += ms[i].second;
  }
  return out;
}

Json message_list(const Messages& ms, size_t from = 0) {
  Json out = Json::array();
  for (size_t i = from; i < ms.size(); ++i) out.push_back({{"role", ms[i].first}, {"content", ms[i].second}});
  return out;
}

class ConversationScrub : public ::testing::Test {
 protected:
  FakeApp f;

  void SetUp() override {
    ASSERT_TRUE(fsx::create_dirs(f.data_dir() / "security"));
    ASSERT_TRUE(fsx::atomic_write(f.data_dir() / "security" / "local-profile-credential.txt", "secret"));
  }

  static Json base(const std::string& session, const std::string& turn) {
    return {{"sessionId", session}, {"turnId", turn}, {"profileId", "p"}, {"activeLayers", {"global"}}};
  }
  CmdResult by_delta(const std::string& turn, const std::string& tag, size_t count, const Messages& ms,
                     const std::string& session = "chat_s_kept_01") {
    Json r = base(session, turn);
    r["conversation"] = {{"baseTag", tag}, {"baseCount", count}, {"messages", message_list(ms, count)}};
    return f.call("privacy_filter_scrub", {{"request", r}});
  }
  CmdResult whole(const std::string& turn, const Messages& ms, const std::string& session = "chat_s_whole_01") {
    Json r = base(session, turn);
    r["text"] = joined(ms);
    return f.call("privacy_filter_scrub", {{"request", r}});
  }
  CmdResult reverse(const std::string& session, const std::string& turn, const std::string& text) {
    Json r = base(session, turn);
    r.erase("activeLayers");
    r["text"] = text;
    return f.call("privacy_filter_reverse_substitute", {{"request", r}});
  }
};

TEST_F(ConversationScrub, TurnsByDeltaLeaveAndRestoreAsTheWholeText) {
  // Values repeat across turns and new ones of a label come later (each
  // keeps the placeholder the chat first gave it); a turn without
  // findings leaves the history's scrubbed messages as they were; a custom
  // pattern that would run from the history across the joints into the
  // turn's messages, and a URL whose last part would read on into the next
  // message, match within one message only: every message leaves as one, in
  // its role. A key the last turn catches by its label is replaced in the
  // history's messages too, where it stood bare before.
  const std::string key = "Rt5Yu8Io2Pa6Sd9Fg3Hj";
  const std::vector<Messages> next = {
      {{"assistant", "Wrote to kari@example.no. Key " + key + " noted."}, {"user", "and ola@example.no, +47 2222 3333"}},
      {{"assistant", "Done: ola@example.no"}, {"user", "call +47 4444 5555 then kari@example.no"}},
      {{"assistant", "Sure."}, {"user", "thanks, and BEGIN"}},
      {{"assistant", "noted END"}, {"user", "fetch https://ann:pw@files.example"}},
      {{"assistant", "done"}, {"user", "and again"}},
      {{"assistant", "fine"}, {"user", "my api_key: " + key}},
  };
  for (bool with_custom : {false, true}) {
    const std::string session = with_custom ? "chat_s_custom_01" : "chat_s_kept_01";
    // The whole text's scrubs in a chat of their own, which carries the
    // same values from turn to turn.
    const std::string whole_session = with_custom ? "chat_s_whole_custom" : "chat_s_whole_01";
    if (with_custom) {
      Json state = state::reze_zadado::to_json(state::reze_zadado::default_state());
      state["preferences"]["privacyFilter"]["customPatterns"] = Json::array(
          {{{"id", "pat_span"}, {"name", "span"}, {"category", "custom_secret"}, {"regexSource", "BEGIN.*?END"},
            {"regexHash", "0123456789abcdef"}, {"enabled", true}}});
      ASSERT_TRUE(f.call("save_reze_zadado_state", {{"state", state}}));
    }
    Messages ms = {{"system", "Be brief."}, {"user", "mail kari@example.no please"}};
    std::string tag;
    size_t kept = 0;
    for (size_t turn = 0; turn <= next.size(); ++turn) {
      if (turn > 0) ms.insert(ms.end(), next[turn - 1].begin(), next[turn - 1].end());
      const std::string id = "t" + std::to_string(turn);
      const std::string where = "turn " + std::to_string(turn) + (with_custom ? " with a custom pattern" : "");
      auto d = by_delta(id, tag, kept, ms, session);
      ASSERT_TRUE(d) << d.error();
      auto w = whole(id, ms, whole_session);
      ASSERT_TRUE(w) << w.error();
      for (const char* key : {"piiCount", "categoryCounts", "roundtripMapHash", "cleanQueryHash", "queryHash"})
        EXPECT_EQ((*d)[key], (*w)[key]) << key << " in " << where;
      EXPECT_FALSE(d->contains("cleanText"));
      EXPECT_EQ((*d)["messageCount"].get<size_t>(), ms.size());

      // What would reach the runtime: the whole text's pieces, in their
      // roles.
      std::string clean = (*w)["cleanText"].get<std::string>();
      Json expected = Json::array();
      size_t pos = 0;
      for (size_t at; (at = clean.find(pf::kScrubDelimiter, pos)) != std::string::npos; pos = at + pf::kScrubDelimiter.size())
        expected.push_back(clean.substr(pos, at - pos));
      expected.push_back(clean.substr(pos));
      ASSERT_EQ(expected.size(), ms.size()) << where;
      EXPECT_EQ((*d)["merged"], false) << where;
      auto fetched = f.call("privacy_filter_scrub", {{"request", {{"scrubbedOf", {{"sessionId", session}, {"turnId", id}}}}}});
      ASSERT_TRUE(fetched) << fetched.error();
      ASSERT_EQ(fetched->size(), expected.size()) << where;
      for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ((*fetched)[i]["role"], ms[i].first) << where;
        EXPECT_EQ((*fetched)[i]["content"], expected[i]) << where;
        if (turn == next.size()) {
          EXPECT_EQ(expected[i].get<std::string>().find(key), std::string::npos) << where << ": " << expected[i];
        }
      }
      EXPECT_EQ((*d)["cleanLast"], expected.back()) << where;

      // The runtime's chat request carries those messages as the whole
      // conversation would encode them, though only the messages whose
      // scrubbed text may have changed since the last request are encoded
      // again.
      auto out = f.app().state<pf::ConversationStore>().take_for_request(session, id);
      ASSERT_TRUE(out);
      EXPECT_EQ(array_of(*out), dump_sorted_compact(*fetched)) << where;
      uint64_t user_chars = 0;
      for (const auto& m : *fetched)
        if (m["role"] == "user") user_chars += utf8::char_count(m["content"].get<std::string>());
      EXPECT_EQ(out->user_chars, user_chars);
      EXPECT_EQ(out->count, fetched->size());
      EXPECT_TRUE(out->system_present);

      // The same placeholders come back as the same values.
      std::string answer =
          "[EMAIL_01] [EMAIL_02] [PHONE_E164_01] [PHONE_E164_02] [CUSTOM_SECRET_01] [URL_WITH_CREDS_01] "
          "[GENERIC_API_KEY_01]";
      auto rd = reverse(session, id, answer);
      auto rw = reverse(whole_session, id, answer);
      ASSERT_TRUE(rd && rw);
      EXPECT_EQ(dump_compact(*rd), dump_compact(*rw)) << where;
      tag = (*d)["conversationTag"].get<std::string>();
      kept = ms.size();
    }
  }
}

TEST_F(ConversationScrub, KeptConversationIsOnlyExtendedFromTheStateItsTagNames) {
  Messages ms = {{"user", "mail kari@example.no"}, {"assistant", "ok"}, {"user", "and ola@example.no"}};
  auto first = by_delta("t1", "", 0, ms);
  ASSERT_TRUE(first) << first.error();
  // The whole text's chat carries the values the kept one does.
  ASSERT_TRUE(whole("t1", ms));
  std::string tag = (*first)["conversationTag"].get<std::string>();

  struct Case {
    const char* what;
    std::string tag;
    size_t count;
  };
  const Case cases[] = {
      {"a tag the core never gave", "c-unknown", 2},
      {"more messages than are kept", tag, 4},
  };
  for (const auto& c : cases) {
    auto r = by_delta("t2", c.tag, c.count, ms);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), pf::kConversationUnknown) << c.what;
  }

  // Refused deltas leave the kept state as it was; an edited history keeps
  // only the first message and replaces the rest.
  auto again = by_delta("t3", tag, 3, ms);
  ASSERT_TRUE(again) << again.error();
  ASSERT_TRUE(whole("t3", ms));
  Messages edited = {ms[0], {"assistant", "sure"}, {"user", "no, +47 2222 3333"}};
  auto cut = by_delta("t4", (*again)["conversationTag"].get<std::string>(), 1, edited);
  ASSERT_TRUE(cut) << cut.error();
  auto w = whole("t4", edited);
  EXPECT_EQ((*cut)["cleanQueryHash"], (*w)["cleanQueryHash"]);
  EXPECT_EQ((*cut)["queryHash"], (*w)["queryHash"]);
  EXPECT_EQ((*cut)["messageCount"].get<size_t>(), 3u);
}

TEST_F(ConversationScrub, NoContentFormsHidesOrShiftsAJoint) {
  // The page's joint is checked against the same table. An answer (from any
  // model or provider, or stored before) that ends in a NUL and the
  // delimiter's letters, or holds a whole joint, would otherwise move the
  // joint into the next question for every later turn. The history is kept
  // from one turn, and the question added by the next.
  auto table = fsx::read_file(fs::path(ZV_SOURCE_DIR) / "web/src/loquenta/turn/jointCases.json");
  ASSERT_TRUE(table) << table.error();
  const Json cases = Json::parse(*table)["cases"];
  ASSERT_FALSE(cases.empty());
  size_t n = 0;
  for (const auto& c : cases) {
    const std::string name = c["name"].get<std::string>();
    const std::string session = "chat_s_joint_" + std::to_string(++n);
    Messages ms;
    for (const auto& m : c["messages"]) ms.emplace_back(m[0].get<std::string>(), m[1].get<std::string>());
    Messages history(ms.begin(), ms.end() - 1);
    std::string tag;
    if (!history.empty()) {
      auto first = by_delta("t1", "", 0, history, session);
      ASSERT_TRUE(first) << name << ": " << first.error();
      tag = (*first)["conversationTag"].get<std::string>();
    }
    auto r = by_delta("t2", tag, history.size(), ms, session);
    ASSERT_TRUE(r) << name << ": " << r.error();
    EXPECT_EQ((*r)["merged"], false) << name;
    EXPECT_EQ((*r)["messageCount"].get<size_t>(), ms.size()) << name;
    Json expected = Json::array();
    for (size_t i = 0; i < ms.size(); ++i) expected.push_back({{"role", ms[i].first}, {"content", c["carried"][i]}});
    auto fetched = f.call("privacy_filter_scrub", {{"request", {{"scrubbedOf", {{"sessionId", session}, {"turnId", "t2"}}}}}});
    ASSERT_TRUE(fetched) << name;
    EXPECT_EQ(dump_compact(*fetched), dump_compact(expected)) << name;
    // The request takes the same messages (its keys in sorted order).
    auto out = f.app().state<pf::ConversationStore>().take_for_request(session, "t2");
    ASSERT_TRUE(out) << name;
    Json request = Json::array();
    for (const auto& m : expected) request.push_back({{"content", m["content"]}, {"role", m["role"]}});
    EXPECT_EQ(array_of(*out), dump_compact(request)) << name;
  }
}

TEST_F(ConversationScrub, RuntimeRequestTakesTheTurnsScrubOnce) {
  Messages ms = {{"system", "Be brief."}, {"user", "mail kari@example.no"}};
  ASSERT_TRUE(by_delta("t0", "", 0, ms));
  auto& store = f.app().state<pf::ConversationStore>();
  EXPECT_FALSE(store.take_for_request("chat_s_kept_01", "t9")) << "another turn's request";
  auto chat = store.take_for_request("chat_s_kept_01", "t0");
  ASSERT_TRUE(chat);
  EXPECT_EQ(array_of(*chat), R"([{"content":"Be brief.","role":"system"},{"content":"mail [EMAIL_01]","role":"user"}])");
  EXPECT_FALSE(store.take_for_request("chat_s_kept_01", "t0"));
  EXPECT_FALSE(store.take_scrubbed("chat_s_kept_01", "t0"));

  // A generate request takes the messages themselves.
  ASSERT_TRUE(by_delta("t1", "", 0, ms));
  EXPECT_FALSE(store.take_scrubbed("chat_s_kept_01", "t0")) << "another turn's request";
  auto kept = store.take_scrubbed("chat_s_kept_01", "t1");
  ASSERT_TRUE(kept);
  auto messages = inference::messages_of(*kept);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].role, services::inference_gateway::InferenceRole::System);
  EXPECT_EQ(messages[1].role, services::inference_gateway::InferenceRole::User);
  EXPECT_EQ(messages[1].content, "mail [EMAIL_01]");
  EXPECT_FALSE(store.take_scrubbed("chat_s_kept_01", "t1"));

  // The command refuses a reference with nothing behind it before it reaches
  // any runtime.
  auto r = f.call("start_inference_stream",
                  {{"request", {{"model", "m"}, {"scrubbedConversation", {{"sessionId", "chat_s_kept_01"}, {"turnId", "t1"}}}}}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), pf::kScrubbedConversationGone);
}

// Through the stream's start: the runtime gets, byte for byte, the body the
// scrubbed messages themselves would make, turn after turn.
TEST_F(ConversationScrub, RuntimeGetsTheBodyTheScrubbedMessagesMake) {
  zv::testing::FakeRuntimeServer fake([](const zv::testing::RecordedRequest& r) {
    if (r.path == "/api/ps") return zv::testing::Script::http(200, R"({"models":[]})");
    return zv::testing::ndjson_stream(R"({"done":true,"eval_count":1})" "\n", 1);
  });
  Messages ms = {{"system", "Be brief."}, {"user", "mail kari@example.no"}};
  std::string tag;
  for (int turn = 0; turn < 2; ++turn) {
    const std::string id = "t" + std::to_string(turn);
    auto d = by_delta(id, tag, turn == 0 ? 0 : ms.size() - 2, ms);
    ASSERT_TRUE(d) << d.error();
    tag = (*d)["conversationTag"].get<std::string>();
    auto fetched = f.call("privacy_filter_scrub", {{"request", {{"scrubbedOf", {{"sessionId", "chat_s_kept_01"}, {"turnId", id}}}}}});
    ASSERT_TRUE(fetched);
    auto by_messages = inference::start_request_from_json({{"model", "m"}, {"baseUrl", fake.base_url()}, {"messages", *fetched}});
    ASSERT_TRUE(by_messages);
    inference::StartInferenceRequest by_ref = *by_messages;
    by_ref.messages.clear();
    by_ref.outgoing = f.app().state<pf::ConversationStore>().take_for_request("chat_s_kept_01", id);
    ASSERT_TRUE(by_ref.outgoing);
    for (auto* r : {&*by_messages, &by_ref})
      ASSERT_TRUE(inference::stream::start_inference_stream(f.app(), *r, {fake.port()}));
    std::vector<std::string> bodies;
    ASSERT_TRUE(zv::testing::eventually([&] {
      bodies.clear();
      for (const auto& r : fake.requests())
        if (r.path == "/api/chat") bodies.push_back(r.body);
      return bodies.size() == 2u * (turn + 1);
    }));
    EXPECT_EQ(bodies[bodies.size() - 1], bodies[bodies.size() - 2]) << "turn " << turn;
    ms.insert(ms.end(), {{"assistant", "Wrote to [EMAIL_01]."}, {"user", "and ola@example.no"}});
  }
}

// A chat just opened is scrubbed ahead: its next turn hands over only the new
// message, and leaves and restores exactly what the whole text would.
TEST_F(ConversationScrub, PreparedConversationIsContinuedAsTheWholeText) {
  Messages ms = {{"system", "Be brief."},
                 {"user", "mail kari@example.no"},
                 {"assistant", "Wrote to kari@example.no, +47 2222 3333."},
                 {"user", "thanks"},
                 {"assistant", "Anything else for ola@example.no?"}};
  Json prepare = {{"sessionId", "chat_s_kept_01"}, {"activeLayers", {"global"}}, {"messages", message_list(ms)}};
  auto p = f.call("privacy_filter_scrub", {{"request", {{"prepare", prepare}}}});
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ((*p)["messageCount"].get<size_t>(), ms.size());
  EXPECT_FALSE(fs::exists(f.data_dir() / "vault")) << "nothing is kept for a turn";

  ms.push_back({"user", "now write to ola@example.no and +47 4444 5555"});
  auto d = by_delta("t1", (*p)["conversationTag"].get<std::string>(), ms.size() - 1, ms);
  ASSERT_TRUE(d) << d.error();
  auto w = whole("t1", ms);
  ASSERT_TRUE(w) << w.error();
  for (const char* key : {"piiCount", "categoryCounts", "roundtripMapHash", "cleanQueryHash", "queryHash"})
    EXPECT_EQ((*d)[key], (*w)[key]) << key;
  auto fetched = f.call("privacy_filter_scrub", {{"request", {{"scrubbedOf", {{"sessionId", "chat_s_kept_01"}, {"turnId", "t1"}}}}}});
  ASSERT_TRUE(fetched) << fetched.error();
  std::string rejoined;
  for (size_t i = 0; i < fetched->size(); ++i) rejoined += (i > 0 ? std::string(pf::kScrubDelimiter) : "") + (*fetched)[i]["content"].get<std::string>();
  EXPECT_EQ(rejoined, (*w)["cleanText"].get<std::string>());
  auto out = f.app().state<pf::ConversationStore>().take_for_request("chat_s_kept_01", "t1");
  ASSERT_TRUE(out);
  EXPECT_EQ(array_of(*out), dump_sorted_compact(*fetched));
  std::string answer = "[EMAIL_01] [EMAIL_02] [PHONE_E164_01] [PHONE_E164_02]";
  auto rd = reverse("chat_s_kept_01", "t1", answer);
  auto rw = reverse("chat_s_whole_01", "t1", answer);
  ASSERT_TRUE(rd && rw);
  EXPECT_EQ(dump_compact(*rd), dump_compact(*rw));

  // Refused requests, before anything is scrubbed.
  const Json refused[] = {
      {{"sessionId", "../s"}, {"activeLayers", {"global"}}, {"messages", message_list(ms)}},
      {{"sessionId", "chat_s_kept_01"}, {"activeLayers", {"global"}}, {"messages", Json::array()}},
      {{"sessionId", "chat_s_kept_01"}, {"messages", message_list(ms)}},
  };
  for (const auto& r : refused) EXPECT_FALSE(f.call("privacy_filter_scrub", {{"request", {{"prepare", r}}}})) << r.dump();
}

// A turn's scrub that came while the conversation was prepared, or that
// waits for its request, is newer than the prepared state and stays.
TEST_F(ConversationScrub, PreparedConversationGivesWayToATurnsScrub) {
  Messages ms = {{"user", "mail kari@example.no"}, {"assistant", "ok"}};
  auto& store = f.app().state<pf::ConversationStore>();
  auto prepared = [&] {
    pf::ConversationStore::Prepared p;
    for (const auto& [role, content] : ms) p.joined.append(role, content);
    return p;
  };
  std::string seen = store.tag_of("chat_s_kept_01");
  auto turn = by_delta("t1", "", 0, ms);
  ASSERT_TRUE(turn) << turn.error();
  EXPECT_FALSE(store.install("chat_s_kept_01", seen, prepared())) << "a scrub came between";
  EXPECT_FALSE(store.install("chat_s_kept_01", store.tag_of("chat_s_kept_01"), prepared())) << "the turn's scrub waits for its request";
  EXPECT_TRUE(store.take_for_request("chat_s_kept_01", "t1"));
  auto tag = store.install("chat_s_kept_01", store.tag_of("chat_s_kept_01"), prepared());
  ASSERT_TRUE(tag);
  ms.push_back({"user", "and ola@example.no"});
  EXPECT_TRUE(by_delta("t2", *tag, ms.size() - 1, ms));
}

// What the window sends, turn after turn: a secret beside or inside text
// shaped like a placeholder, and a connection string's password, never
// leave, in the turn that caught them nor in a later one where they stand
// alone (in the conversation and in a persona's prompt), and each answer
// comes back as the user typed it.
TEST_F(ConversationScrub, CaughtValuesLeaveInNoTurnWhateverStandsBesideThem) {
  struct Case {
    const char* name;
    std::vector<std::string> turns;   // the user's, one a turn; the last holds the values alone
    std::vector<std::string> values;  // none of them leaves
  } cases[] = {
      {"glued to a labelled secret", {"API_SECRET=Zq8Wx3Er5Ty[REF_01]", "Zq8Wx3Er5Ty again"}, {"Zq8Wx3Er5Ty"}},
      {"beside a labelled secret", {"DB_PASSWORD=Zq8Wx3Er5Ty [SEE_01]", "Zq8Wx3Er5Ty again"}, {"Zq8Wx3Er5Ty"}},
      {"in an address", {"see https://user:Pa55wordXyz@host.example/x?[REF_01]", "Pa55wordXyz again"}, {"Pa55wordXyz"}},
      {"beside a quoted name", {"CONTACT=\"Mira Castell [ID_01]\"", "Mira Castell called"}, {"Mira Castell"}},
      {"a placeholder copied back, then a secret",
       {"API_SECRET=Yq7Wx3Er5Tz", "OTHER=[ENV_VAR_VALUE_01] Hk4Lm8Pq2Rs", "Hk4Lm8Pq2Rs and Yq7Wx3Er5Tz again"},
       {"Yq7Wx3Er5Tz", "Hk4Lm8Pq2Rs"}},
      {"Go's MySQL DSN", {"DB_DSN=app:Sup3rS3cret!@tcp(db.example:3306)/shop", "is Sup3rS3cret! right?"}, {"Sup3rS3cret!"}},
      {"Oracle's easy connect", {"ORACLE_CONN=scott/Tig3rPass@orcl.example:1521/XE", "is Tig3rPass right?"}, {"Tig3rPass"}},
      {"a thin JDBC address", {"use jdbc:oracle:thin:scott/Tig3rPass7@//host/XE", "is Tig3rPass7 right?"}, {"Tig3rPass7"}},
  };
  auto left = [](const std::string& text, const std::vector<std::string>& values) {
    std::vector<std::string> raw;
    for (const auto& v : values)
      if (text.find(v) != std::string::npos) raw.push_back(v);
    return raw;
  };
  size_t n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string session = "chat_s_beside_" + std::to_string(++n);
    Messages ms;
    std::string tag;
    for (size_t t = 0; t < c.turns.size(); ++t) {
      SCOPED_TRACE(c.turns[t]);
      const std::string id = "t" + std::to_string(t);
      size_t kept = ms.size();
      if (t > 0) ms.push_back({"assistant", "Noted."});
      ms.push_back({"user", c.turns[t]});
      auto r = by_delta(id, tag, kept, ms, session);
      ASSERT_TRUE(r) << r.error();
      tag = (*r)["conversationTag"];
      const std::string sent = (*r)["cleanLast"];
      EXPECT_EQ(left(sent, c.values), std::vector<std::string>{}) << sent;
      auto back = reverse(session, id, sent);
      ASSERT_TRUE(back) << back.error();
      EXPECT_EQ((*back)["revealedText"], c.turns[t]);
    }
    // A persona's prompt in the last turn.
    const std::string id = "t" + std::to_string(c.turns.size() - 1);
    Json persona = base(session, id);
    persona["texts"] = Json::array({"Voice: " + c.turns.back()});
    auto prompt = f.call("privacy_filter_scrub", {{"request", persona}});
    ASSERT_TRUE(prompt) << prompt.error();
    const std::string voice = (*prompt)["cleanTexts"][0];
    EXPECT_EQ(left(voice, c.values), std::vector<std::string>{}) << voice;
    auto back = reverse(session, id, voice);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ((*back)["revealedText"], "Voice: " + c.turns.back());
  }
}

TEST(ConversationStoreKeeps, OnlyTheLatestSessions) {
  pf::ConversationStore store;
  std::vector<std::string> tags;
  for (size_t i = 0; i <= pf::ConversationStore::kSessionsKept; ++i) {
    auto opened = store.open("s" + std::to_string(i), "", 0);
    ASSERT_TRUE(opened);
    opened->first->joined.append("user", "hello");
    opened->first->tag = store.next_tag();
    tags.push_back(opened->first->tag);
  }
  EXPECT_TRUE(store.open("s1", tags[1], 1));
  EXPECT_FALSE(store.open("s0", tags[0], 1)) << "the oldest session was let go";
}

}  // namespace
}  // namespace zv::commands::privacy_filter
