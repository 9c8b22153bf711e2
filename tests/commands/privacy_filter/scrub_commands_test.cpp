/*
 * Runs the scrub, its reverse and the pattern check through a fake app and pins their answers,
 * error texts and the files they leave in the data directory. A scrub swaps the values it finds
 * for numbered placeholders and, when there is something to restore, keeps a map named after
 * session and turn, sealed with the local credential. The reverse call finds that map by the same
 * ids, puts the values back and removes the map, so the order credential, scrub, reverse runs
 * through most tests. Chats have a second store of values that outlives a turn's map, and the
 * user's own patterns come in through the saved state file.
 */
#include <gtest/gtest.h>

#include "commands/privacy_filter/scrub.h"
#include "fakes/fake_app.h"
#include "base/crypto.h"
#include "base/fs_util.h"
#include "services/privacy_filter/conversation.h"
#include "state/reze_zadado.h"

namespace zv::commands::privacy_filter {
namespace {

namespace fs = std::filesystem;
using zv::testing::FakeApp;

class ScrubCommands : public ::testing::Test {
 protected:
  FakeApp f;
  // Built from f, so it has to stay declared after it: members are initialised in the order of
  // their declaration.
  fs::path map_dir = f.data_dir() / "vault" / "scrubber-roundtrip";

  // Writes the file the commands read, so a second call in the middle of a test replaces the
  // credential; that is how tests make a stored map impossible to open. The ASSERTs return from
  // this helper alone: a failed write marks the test as failed but the caller goes on.
  void set_credential(const std::string& text) {
    ASSERT_TRUE(fsx::create_dirs(f.data_dir() / "security"));
    ASSERT_TRUE(fsx::atomic_write(f.data_dir() / "security" / "local-profile-credential.txt", text));
  }
  // The keys of extra are laid over the defaults, so one of the same name replaces the default:
  // {{"turnId", "../t"}} changes the turn and leaves the rest. Session and turn are otherwise the
  // same on each call, which lets a reverse call find the map of the scrub before it.
  static Json req(const std::string& text, Json extra = Json::object()) {
    Json r = {{"text", text}, {"sessionId", "no-session"}, {"turnId", "turn-1"}, {"profileId", "profile-a"}};
    for (auto it = extra.begin(); it != extra.end(); ++it) r[it.key()] = it.value();
    return Json{{"request", r}};
  }
};

TEST_F(ScrubCommands, NothingFoundNeedsNoCredentialAndWritesNothing) {
  auto r = f.call("privacy_filter_scrub", req("hello there"));
  ASSERT_TRUE(r) << r.error();
  // Comparing the whole dump pins the order of the keys as well and lets no further key slip in.
  // Nothing was replaced, so the clean query and the query are the same text and share one hash.
  EXPECT_EQ(dump_compact(*r),
            R"({"cleanText":"hello there","piiCount":0,"categoryCounts":{},"roundtripMapHash":"44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a","cleanQueryHash":")" +
                crypto::sha256_hex("hello there") + R"(","queryHash":")" + crypto::sha256_hex("hello there") +
                R"(","activeLayerManifest":{"activeLayers":["global"],"disabledCategories":[],"enabledParserOverlays":[],"layerHash":"703b7cf1383b8129bfd3dd64329d05709ef945e3375afcc92f5faf3975820cee"}})");
  // With nothing to restore not even the directory is made.
  EXPECT_FALSE(fs::exists(map_dir));
}

// The address is found, so a map would have to be sealed. Without a credential the command fails
// as a whole and hands out no clean text that has no map behind it.
TEST_F(ScrubCommands, FindingsWithoutCredentialFailAndStoreNothing) {
  auto r = f.call("privacy_filter_scrub", req("mail kari@example.no"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No local profile credential exists.");
  EXPECT_FALSE(fs::exists(map_dir));
}

TEST_F(ScrubCommands, MapIsRestoredOnceAndThenGone) {
  set_credential("  $argon2id$v=19$m=19456,t=2,p=1$c2FsdA$aGFzaA \n");
  auto s = f.call("privacy_filter_scrub", req("mail kari@example.no or call +47 2222 3333"));
  ASSERT_TRUE(s) << s.error();
  // Each label has its own counter, so the address and the number both start at 01.
  EXPECT_EQ((*s)["cleanText"], "mail [EMAIL_01] or call [PHONE_E164_01]");
  EXPECT_EQ(dump_compact((*s)["categoryCounts"]), R"({"EMAIL":1,"PHONE_E164":1})");
  EXPECT_TRUE(fs::exists(map_dir / "no-session-turn-1.json"));

  // The answer leaves out [PHONE_E164_01] and makes up [PHONE_E164_02]. The made-up one is not in
  // the map, stays as written and counts as unmapped; the one left out counts as paraphrased away,
  // hence 1 and 1.
  auto answer = req("Wrote to [EMAIL_01]; [PHONE_E164_02] unknown");
  auto r = f.call("privacy_filter_reverse_substitute", answer);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(dump_compact(*r),
            R"({"revealedText":"Wrote to kari@example.no; [PHONE_E164_02] unknown","unmappedPlaceholderCount":1,"paraphrasedAwayCount":1,"mapExisted":true})");
  EXPECT_FALSE(fs::exists(map_dir / "no-session-turn-1.json"));

  // The first restore used up the map, so the same answer now comes back unchanged. Both counts
  // are 0 although two placeholders remain, because there is no map to measure them against;
  // mapExisted is what tells this from a full restore.
  auto again = f.call("privacy_filter_reverse_substitute", answer);
  ASSERT_TRUE(again);
  EXPECT_EQ(dump_compact(*again),
            R"({"revealedText":"Wrote to [EMAIL_01]; [PHONE_E164_02] unknown","unmappedPlaceholderCount":0,"paraphrasedAwayCount":0,"mapExisted":false})");
}

// Texts a turn sends beside its conversation (a plan the local model wrote,
// a persona's prompt, search results) go on from the turn's map: a value the
// turn replaced keeps its placeholder, a new one gets the next, each text
// stays apart and a NUL in one is neutralised as in a joined conversation.
TEST_F(ScrubCommands, TextsGoOnFromTheTurnsMap) {
  set_credential("cred");
  // Starts from req to keep its session and turn, which puts the texts on the map of a scrub made
  // with plain req, then trades the text field for texts.
  auto texts = [](Json list, Json extra = Json::object()) {
    Json r = req("", std::move(extra));
    r["request"].erase("text");
    r["request"]["texts"] = std::move(list);
    return r;
  };
  struct Case {
    std::string name;
    std::string turn;  // the turn's own scrub first; empty: none
    // Texts with a NUL are built with an explicit length, since a string made from a bare literal
    // would end at the first NUL: 4 + 1 + 4 = 9 for the plan and 1 + 1 + 20 + 1 + 1 = 24 for the
    // delimiter text. In the expected value the last "b" is a literal of its own because it is a
    // hex digit and would be read into the \xBD escape.
    Json texts;
    Json clean;
    std::string reverse;  // an answer naming every placeholder
    std::string revealed;
  } cases[] = {
      {"a value the turn replaced keeps its placeholder, new ones get the next (numbered from the end)",
       "mail kari@example.no",
       Json::array({"write to kari@example.no and jane.roe@example.com today", "User-facing voice: ola@example.no"}),
       Json::array({"write to [EMAIL_01] and [EMAIL_03] today", "User-facing voice: [EMAIL_02]"}),
       "[EMAIL_01] [EMAIL_02] [EMAIL_03]", "kari@example.no ola@example.no jane.roe@example.com"},
      {"a placeholder in a text no model wrote from the turn's is quoted, and other labels count on their own",
       "call +47 2222 3333 or kari@example.no", Json::array({"[EMAIL_01] then +47 4444 5555"}),
       Json::array({"[QUOTED_PLACEHOLDER_01] then [PHONE_E164_02]"}),
       "[PHONE_E164_01] [PHONE_E164_02] [EMAIL_01] [QUOTED_PLACEHOLDER_01]",
       "+47 2222 3333 +47 4444 5555 kari@example.no [EMAIL_01]"},
      {"a NUL is neutralised and cannot join two texts", "kari@example.no",
       Json::array({std::string("plan\0tail", 9), std::string("a\0__ZARN_PF_DELIM_v1__\0b", 24)}),
       Json::array({"plan\xEF\xBF\xBDtail", "a\xEF\xBF\xBD__ZARN_PF_DELIM_v1__\xEF\xBF\xBD" "b"}), "[EMAIL_01]",
       "kari@example.no"},
      {"a turn that stored no map starts one", "nothing here", Json::array({"ask ola@example.no"}),
       Json::array({"ask [EMAIL_01]"}), "[EMAIL_01]", "ola@example.no"},
      {"a turn without a scrub of its own", "", Json::array({"", "plain"}), Json::array({"", "plain"}), "[EMAIL_01]",
       "[EMAIL_01]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // With no turn text the call with texts is the first of its turn and meets no map.
    if (!c.turn.empty()) {
      ASSERT_TRUE(f.call("privacy_filter_scrub", req(c.turn)));
    }
    auto r = f.call("privacy_filter_scrub", texts(c.texts));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["cleanTexts"], c.clean);
    EXPECT_FALSE(r->contains("cleanText"));
    // Besides checking the values, this call removes the turn's map. The next case uses the same
    // session and turn and expects its numbers to start at 01, so it depends on this.
    auto back = f.call("privacy_filter_reverse_substitute", req(c.reverse));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ((*back)["revealedText"], c.revealed);
    EXPECT_FALSE(fs::exists(map_dir / "no-session-turn-1.json"));
  }
  // Nothing found and no map: no credential is needed and nothing is written.
  fs::remove(f.data_dir() / "security" / "local-profile-credential.txt");
  auto plain = f.call("privacy_filter_scrub", texts(Json::array({"plain"})));
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ((*plain)["piiCount"], 0);
  EXPECT_FALSE(fs::exists(map_dir / "no-session-turn-1.json"));
  // A map the credential cannot open is not written over.
  set_credential("first");
  ASSERT_TRUE(f.call("privacy_filter_scrub", req("kari@example.no")));
  set_credential("second");
  auto locked = f.call("privacy_filter_scrub", texts(Json::array({"ola@example.no"})));
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error(), "decrypt: authentication failed");
  set_credential("first");
  // Under the old credential the first address still comes back. [EMAIL_02] stays as written,
  // which shows that the refused call added nothing to the map.
  auto kept = f.call("privacy_filter_reverse_substitute", req("[EMAIL_01] [EMAIL_02]"));
  ASSERT_TRUE(kept);
  EXPECT_EQ((*kept)["revealedText"], "kari@example.no [EMAIL_02]");
  // Malformed requests are refused before anything is read.
  for (const auto& [args, error] : std::vector<std::pair<Json, std::string>>{
           {texts(Json::array()), "`texts` needs at least one text"},
           {texts(Json::array({1})), "invalid type: integer `1`, expected a string"},
           {texts(Json::array({"x"}), {{"conversation", {{"baseTag", ""}, {"baseCount", 0}, {"messages", Json::array({{{"role", "user"}, {"content", "x"}}})}}}}),
            "`texts` and `conversation` cannot come together"},
           {texts(Json::array({"x"}), {{"turnId", "../t"}}), "invalid_id: turn id must match [A-Za-z0-9_.:-]+"},
       }) {
    auto r = f.call("privacy_filter_scrub", args);
    ASSERT_FALSE(r) << args.dump();
    // Looks for the message anywhere in the error, so the words around it are not pinned.
    EXPECT_NE(r.error().get<std::string>().find(error), std::string::npos) << r.error();
  }
}

// A chat carries its values from turn to turn: a secret its first turn
// replaced by its label leaves as the same placeholder when it comes back
// bare (restored into the answer, typed again, in a search result), the
// values lie sealed beside the turns' maps, and a turn outside any chat
// carries nothing.
TEST_F(ScrubCommands, ChatsCarryTheirValuesIntoLaterTurns) {
  set_credential("cred");
  // On its own this key is no match for the built-in rules: further down, "Echo: " and the key
  // pass unchanged in another chat. It is found here through the api_key= label in the first turn,
  // so each later replacement of the bare key must come from the values the chat carried over.
  const std::string key = "QWERTYUIOPASDFGH5678";
  auto in_chat = [](const std::string& session, const std::string& turn, Json request) {
    request["request"]["sessionId"] = session;
    request["request"]["turnId"] = turn;
    return request;
  };
  // The list in modelWritten holds indexes into texts. In a text named there a placeholder the
  // turn handed out keeps its meaning; elsewhere the same characters count as quoted text.
  auto texts = [&](const std::string& turn, Json list, Json written) {
    Json r = in_chat("chat_000000001", turn, req(""));
    r["request"].erase("text");
    r["request"]["texts"] = std::move(list);
    r["request"]["modelWritten"] = std::move(written);
    return r;
  };
  auto first = f.call("privacy_filter_scrub", in_chat("chat_000000001", "t1", req("Please keep my api_key=" + key + " safe")));
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ((*first)["cleanText"], "Please keep my api_key=[GENERIC_API_KEY_01] safe");
  // Restoring uses up the map of t1 but not the chat's values, which lie in a file of their own.
  // What the second turn knows of the key therefore comes from that file.
  auto shown = f.call("privacy_filter_reverse_substitute", in_chat("chat_000000001", "t1", req("Echo: [GENERIC_API_KEY_01] .")));
  ASSERT_TRUE(shown);
  EXPECT_EQ((*shown)["revealedText"], "Echo: " + key + " .");
  const fs::path values = map_dir / "chats" / "chat_000000001.json";
  ASSERT_TRUE(fs::exists(values));
  // The mask leaves the permission bits proper, which must be read, write and search for the owner
  // and nothing for group or others.
  EXPECT_EQ(fs::status(map_dir / "chats").permissions() & fs::perms::all, fs::perms::owner_all);
  // A plain search is enough, since the key has only letters and digits, which JSON would store
  // unescaped.
  EXPECT_EQ(fsx::read_file(values)->find(key), std::string::npos) << "sealed";

  // Three messages joined into one text by the delimiter. The first alone has the api_key= label;
  // the other two hold the key bare.
  std::string history = std::string("Please keep my api_key=" + key + " safe") + std::string(services::privacy_filter::kScrubDelimiter) +
                        "Echo: " + key + " ." + std::string(services::privacy_filter::kScrubDelimiter) + "Is " + key + " safe?";
  auto second = f.call("privacy_filter_scrub", in_chat("chat_000000001", "t2", req(history)));
  ASSERT_TRUE(second) << second.error();
  const std::string clean = (*second)["cleanText"];
  EXPECT_EQ(clean.find(key), std::string::npos) << clean;
  EXPECT_NE(clean.find("Echo: [GENERIC_API_KEY_01] ."), std::string::npos) << clean;
  EXPECT_NE(clean.find("Is [GENERIC_API_KEY_01] safe?"), std::string::npos) << clean;
  // A search result quoting it bare, and a plan written from the placeholder
  // beside one it made up.
  auto added = f.call("privacy_filter_scrub", texts("t2", Json::array({"the page lists " + key + " and [EMAIL_01]",
                                                                      "<plan>keep [GENERIC_API_KEY_01], not [EMAIL_04]</plan>"}),
                                                    Json::array({1})));
  ASSERT_TRUE(added) << added.error();
  // Quoted placeholders are numbered from the last text back as well, so [EMAIL_04] in the plan
  // gets 01 and [EMAIL_01] in the page gets 02. Index 1 marks the plan as written by a model, so
  // its [GENERIC_API_KEY_01] is kept; [EMAIL_04] stands for nothing in the map and is quoted even
  // there.
  EXPECT_EQ((*added)["cleanTexts"], Json::array({"the page lists [GENERIC_API_KEY_01] and [QUOTED_PLACEHOLDER_02]",
                                                 "<plan>keep [GENERIC_API_KEY_01], not [QUOTED_PLACEHOLDER_01]</plan>"}));
  auto back = f.call("privacy_filter_reverse_substitute",
                     in_chat("chat_000000001", "t2", req("[GENERIC_API_KEY_01] [QUOTED_PLACEHOLDER_01] [QUOTED_PLACEHOLDER_02]")));
  ASSERT_TRUE(back);
  EXPECT_EQ((*back)["revealedText"], key + " [EMAIL_04] [EMAIL_01]");
  // The third turn's texts alone, its conversation scrub having stored no map.
  auto third = f.call("privacy_filter_scrub", texts("t3", Json::array({"is " + key + " listed?"}), Json::array()));
  ASSERT_TRUE(third) << third.error();
  // Turn t3 has no map yet, so both the value and its number 01 come from the chat's store.
  EXPECT_EQ((*third)["cleanTexts"], Json::array({"is [GENERIC_API_KEY_01] listed?"}));
  EXPECT_TRUE(fs::exists(map_dir / "chat_000000001-t3.json")) << "the answer restores from it";

  // Another chat, and a turn outside any chat, carry nothing of it.
  for (const std::string session : {"chat_000000002", "no-session"}) {
    auto other = f.call("privacy_filter_scrub", in_chat(session, "t1", req("Echo: " + key)));
    ASSERT_TRUE(other) << other.error();
    EXPECT_EQ((*other)["cleanText"], "Echo: " + key) << session;
  }
  EXPECT_FALSE(fs::exists(map_dir / "chats" / "no-session.json"));
  // Values the credential cannot open fail the scrub rather than go out raw.
  set_credential("other");
  auto locked = f.call("privacy_filter_scrub", in_chat("chat_000000001", "t4", req("Echo: " + key)));
  ASSERT_FALSE(locked);
  // The prefix "chat values: " sets this apart from a turn's map that cannot be opened, which
  // gives the same words without it.
  EXPECT_EQ(locked.error(), "chat values: decrypt: authentication failed");
  // Which texts a model wrote is named by index, with texts only.
  for (const auto& [args, error] : std::vector<std::pair<Json, std::string>>{
           {texts("t5", Json::array({"x"}), Json::array({1})), "`modelWritten`: 1 names no text"},
           {texts("t5", Json::array({"x"}), Json::object()), "`modelWritten`: invalid type"},
       }) {
    // With one text the only index is 0, so 1 is refused; an object in place of the list is
    // refused for its type.
    auto r = f.call("privacy_filter_scrub", args);
    ASSERT_FALSE(r) << args.dump();
    EXPECT_NE(r.error().get<std::string>().find(error), std::string::npos) << r.error();
  }
  // Here req supplies text, so index 0 has no list to point into and the field itself is refused.
  Json with_text = req("x");
  with_text["request"]["modelWritten"] = Json::array({0});
  auto refused = f.call("privacy_filter_scrub", with_text);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().get<std::string>().find("`modelWritten` comes only with `texts`"), std::string::npos);
}

TEST_F(ScrubCommands, ChangedCredentialFailsAndKeepsTheMap) {
  set_credential("first");
  ASSERT_TRUE(f.call("privacy_filter_scrub", req("kari@example.no")));
  set_credential("second");
  auto r = f.call("privacy_filter_reverse_substitute", req("[EMAIL_01]"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "decrypt: authentication failed");
  // A restore that fails must not use up the map, or returning to the first credential could no
  // longer bring the values back.
  EXPECT_TRUE(fs::exists(map_dir / "no-session-turn-1.json"));
}

// The credential is asked for before the map is looked up; the other way round this call would
// answer with mapExisted false.
TEST_F(ScrubCommands, ReverseNeedsACredentialEvenWithoutAMap) {
  auto r = f.call("privacy_filter_reverse_substitute", req("x"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No local profile credential exists.");
}

TEST_F(ScrubCommands, RequestErrors) {
  struct Case {
    const char* command;
    Json args;
    std::string error;
  };
  // The length of a session id is judged before its characters: "../up" has 5 and fails on length,
  // while "chat_0000000/../../x" has 20 and fails on its slashes and dots. Both ids go into the
  // name of the map file, so a path separator in either could lead out of the map directory.
  const std::vector<Case> cases = {
      {"privacy_filter_scrub", Json::object(),
       "invalid args `request` for command `privacy_filter_scrub`: command privacy_filter_scrub missing required key "
       "request"},
      {"privacy_filter_scrub", Json{{"request", {{"sessionId", "s"}}}},
       "invalid args `request` for command `privacy_filter_scrub`: missing field `text`"},
      {"privacy_filter_scrub", req("x", {{"activeLayers", "global"}}),
       "invalid args `request` for command `privacy_filter_scrub`: invalid type: string \"global\", expected a "
       "sequence"},
      {"privacy_filter_reverse_substitute", Json{{"request", {{"text", "x"}, {"sessionId", "s"}, {"turnId", "t"}}}},
       "invalid args `request` for command `privacy_filter_reverse_substitute`: missing field `profileId`"},
      {"privacy_filter_scrub", req("x", {{"sessionId", "../up"}}), "invalid_id: session id: invalid_id_length"},
      {"privacy_filter_scrub", req("x", {{"sessionId", "chat_0000000/../../x"}}),
       "invalid_id: session id: invalid_id_chars"},
      {"privacy_filter_reverse_substitute", req("x", {{"turnId", "a turn <>|"}}),
       "invalid_id: turn id must match [A-Za-z0-9_.:-]+"},
  };
  for (const auto& c : cases) {
    auto r = f.call(c.command, c.args);
    ASSERT_FALSE(r) << c.command;
    EXPECT_EQ(r.error(), c.error);
  }
}

// The interpreter named here does not exist, so the model cannot run and the scrub has to answer
// from the built-in rules. The two calls differ in scrubberModel alone, which lets their answers
// be compared whole. The variable belongs to the process and not to the fixture, so it stays set
// after the test.
TEST_F(ScrubCommands, UnreachableSidecarLeavesTheBuiltInResult) {
  ::setenv("ZARN_SIDECAR_PYTHON", "/nonexistent/python3", 1);
  set_credential("cred");
  auto builtin = f.call("privacy_filter_scrub", req("Kari at kari@example.no"));
  auto sidecar = f.call("privacy_filter_scrub", req("Kari at kari@example.no", {{"scrubberModel", "gliner_multi_pii_v1"}}));
  ASSERT_TRUE(builtin);
  ASSERT_TRUE(sidecar);
  EXPECT_EQ(*builtin, *sidecar);
}

// The id is made from the name, so patterns in one list need different names. The hash is the same
// for each source, and the round trip through the saved state below expects it back as given.
Json pattern(const std::string& name, const std::string& category, const std::string& source, bool enabled = true) {
  return {{"id", "pat_" + name},  {"name", name},       {"category", category},
          {"regexSource", source}, {"regexHash", "0123456789abcdef"}, {"enabled", enabled}};
}

// The user's patterns reach the scrub only through the saved state, as the
// privacy panel keeps them; every outbound scrub then runs the enabled ones.
TEST_F(ScrubCommands, CustomPatternsOfTheSavedStateRunInEveryScrub) {
  set_credential("cred");
  // The closing "!" keeps (a+)+$ from matching, so a backtracking matcher goes on to try the ways
  // of cutting the run into groups. For n letters there are 2^(n-1) of them, for 40 about 550
  // billion.
  const std::string runaway_text = std::string(40, 'a') + "!";
  struct Case {
    std::string name;
    Json patterns;  // null: no state saved at all
    // The longest text has 131072 letters. In \w+\S++[xy] the possessive part takes the whole rest
    // each time \w+ gives one letter back, so a single start can cost about 131072 * 131072 / 2,
    // or 8.6 billion, character steps.
    std::string text;
    std::string clean;  // empty: the scrub fails
    std::string error;
    bool given_up = false;  // too slow: the detail is either limit's
  } cases[] = {
      {"no saved state: built-in rows only", nullptr, "badge EMP-123456, kari@example.no", "badge EMP-123456, [EMAIL_01]", ""},
      {"enabled pattern, labelled by its category",
       Json::array({pattern("Staff ID", "custom_identifier", R"(EMP-\d{6})")}), "badge EMP-123456, kari@example.no",
       "badge [CUSTOM_IDENTIFIER_01], [EMAIL_01]", ""},
      {"disabled pattern does not run", Json::array({pattern("Staff ID", "custom_identifier", R"(EMP-\d{6})", false)}),
       "badge EMP-123456", "badge EMP-123456", ""},
      {"two patterns of one category count on",
       Json::array({pattern("Project", "custom_secret", R"(Project \w+)"), pattern("Vault", "custom_secret", "vault-[0-9]+")}),
       "Project Falcon in vault-17, Project Falcon", "[CUSTOM_SECRET_01] in [CUSTOM_SECRET_02], [CUSTOM_SECRET_01]", ""},
      {"a built-in match keeps its place before a custom one over it",
       Json::array({pattern("Mail host", "custom_other", "example\\.no")}), "kari@example.no", "[EMAIL_01]", ""},
      {"an enabled pattern the scrubber cannot compile fails the scrub",
       Json::array({pattern("Any", "custom_other", "[^]")}), "anything", "",
       "custom_pattern_failed: Any: does not compile: "},
      {"an enabled pattern stored over the length cap fails the scrub, named",
       Json::array({pattern("Long", "custom_other", std::string(100000, 'x'))}), "anything", "",
       "custom_pattern_failed: Long: longer than 1024 characters"},
      {"a disabled one that cannot compile is left alone", Json::array({pattern("Any", "custom_other", "[^]", false)}),
       "anything", "anything", ""},
      {"a pattern that runs away fails the scrub rather than pass the text",
       Json::array({pattern("Runaway", "custom_other", "(a+)+$")}), runaway_text, "",
       "custom_pattern_failed: Runaway: ", true},
      {"one that runs long within PCRE2's per-start limit fails on the time budget",
       Json::array({pattern("Long", "custom_other", R"(\w+\S++[xy])")}), std::string(1 << 17, 'a'), "",
       "custom_pattern_failed: Long: scan time budget exceeded"},
      {"an enabled pattern with a callout, saved by hand, fails the scrub in words",
       Json::array({pattern("Callout", "custom_other", R"((?C1)\w+\S+\A)")}), "anything", "",
       "custom_pattern_failed: Callout: cannot run: callouts such as (?C1) are not supported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the patterns of the case before would still be in force, and a null case could
    // not stand for no saved state. Removing a file that is not there is no error, so the first
    // round passes too.
    fs::remove(f.data_dir() / "reze-zadado-state.json");
    if (!c.patterns.is_null()) {
      Json state = state::reze_zadado::to_json(state::reze_zadado::default_state());
      state["preferences"]["privacyFilter"]["customPatterns"] = c.patterns;
      // Saved as the file is read (the page's save refuses a text as long as
      // the over-long pattern, which the scrub must still name).
      auto read = state::reze_zadado::read_file_text(dump_compact(state));
      ASSERT_TRUE(read) << read.error();
      auto saved = state::reze_zadado::save(f.app(), *read);
      ASSERT_TRUE(saved) << saved.error();
      // Reading and saving keep the list as it is, even a pattern that cannot compile or is too
      // long. That leaves it to the scrub to name it.
      EXPECT_EQ(state::reze_zadado::to_json(*saved)["preferences"]["privacyFilter"]["customPatterns"], c.patterns);
    }
    auto r = f.call("privacy_filter_scrub", req(c.text));
    if (c.clean.empty()) {
      ASSERT_FALSE(r);
      const std::string error = r.error().get<std::string>();
      // An rfind limited to position 0 can match at the very start alone, so this tests for a
      // prefix and leaves the rest of the message open.
      EXPECT_EQ(error.rfind(c.error, 0), 0u) << r.error();
      if (c.given_up) {
        // Given up on: over PCRE2's limit for one start or, on a busy machine, the scrub's time budget first.
        const std::string detail = error.substr(c.error.size());
        EXPECT_TRUE(detail == "backtracking limit exceeded" || detail == "scan time budget exceeded") << detail;
      }
      continue;
    }
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["cleanText"], c.clean);
    // The answer's placeholders of a custom pattern come back like any other.
    auto back = f.call("privacy_filter_reverse_substitute", req(c.clean));
    ASSERT_TRUE(back) << back.error();
    // The reverse call has also removed the turn's map, so the next case counts from 01 again.
    EXPECT_EQ((*back)["revealedText"], c.text);
  }
}

// The privacy panel asks before it keeps a pattern: what a scrub could not
// compile or would give up on is refused, with the reason.
TEST_F(ScrubCommands, CheckPatternRefusesWhatAScrubCannotRun) {
  // The cap itself is allowed: 1024 characters pass, and one more is too_long.
  const std::string at_cap(1024, 'x');
  // The too_slow sources can match one run in many ways. With (a|a)+$ each letter doubles the
  // paths, so 20 letters already give over a million.
  struct Case {
    std::string source;
    std::string reason;  // empty: accepted
  } cases[] = {
      {R"(EMP-\d{6})", ""},
      {R"(Project \w+)", ""},
      {R"([A-Z]{2}\d{2}(?: ?\d{4}){3,7})", ""},
      {R"(\b[\w.+-]+@corp\.example\b)", ""},
      {at_cap, ""},
      {R"(日本語\d+)", ""},
      {at_cap + "x", "too_long"},
      {std::string(100000, 'a'), "too_long"},
      {"[^]", "does_not_compile"},
      {"(unclosed", "does_not_compile"},
      // Refused as written, as PCRE2 refuses it: a boundary never repeats.
      {R"(\b*)", "does_not_compile"},
      {R"(x\b+)", "does_not_compile"},
      {R"(\B{2}a)", "does_not_compile"},
      {R"(((a[\Q]\E\b])", "does_not_compile"},
      // Features no scan could keep within its time limit.
      {R"((?C1)\w+\S+\A)", "unsupported"},
      {R"(.+?\w+\R\Cb)", "unsupported"},
      {R"((*NO_JIT)\S+\w++x)", "unsupported"},
      {"(a+)+$", "too_slow"},
      {R"((\w+\s?)+$)", "too_slow"},
      {"(a|a)+$", "too_slow"},
      {"(x+x+)+y", "too_slow"},
      {R"(^(\d+)*$)", "too_slow"},
  };
  for (const auto& c : cases) {
    // Cut short so that the source of 100000 letters does not flood a failure message.
    SCOPED_TRACE(c.source.substr(0, 40));
    // The request carries the pattern and no text, so the check has to come up by itself with
    // input that shows a pattern to be slow.
    auto r = f.call("privacy_filter_scrub", {{"request", {{"checkPattern", c.source}}}});
    // A refusal is an answer and not a command error: the call succeeds, with ok false and a
    // reason.
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["ok"], c.reason.empty());
    if (c.reason.empty()) continue;
    EXPECT_EQ((*r)["reason"], c.reason);
    // The cap comes with each refusal, not with too_long alone.
    EXPECT_EQ((*r)["maxChars"], 1024);
    if (c.reason == "too_slow") {
      // Over PCRE2's limit for one start, or over the check's time budget.
      const std::string detail = (*r)["detail"];
      EXPECT_TRUE(detail == "backtracking limit exceeded" || detail == "scan time budget exceeded") << detail;
    } else if (c.reason == "does_not_compile" || c.reason == "unsupported") {
      EXPECT_NE((*r)["detail"], "");
    }
  }
  // Every pattern accepted here runs in a scrub of the texts that set off
  // the refused ones.
  set_credential("cred");
  Json accepted = Json::array();
  for (const auto& c : cases) {
    // The current size serves as a running number, giving p0, p1 and so on, and with them distinct
    // ids.
    if (c.reason.empty()) accepted.push_back(pattern("p" + std::to_string(accepted.size()), "custom_other", c.source));
  }
  Json state = state::reze_zadado::to_json(state::reze_zadado::default_state());
  state["preferences"]["privacyFilter"]["customPatterns"] = accepted;
  ASSERT_TRUE(f.call("save_reze_zadado_state", {{"state", state}}));
  // One run of letters and one of digits, because (a+)+$ runs away on the first and ^(\d+)*$ on
  // the second. The final "!" denies both their end of text.
  for (const std::string& text : {std::string(4000, 'a') + "!", std::string(2000, '1') + "!"}) {
    auto scrubbed = f.call("privacy_filter_scrub", req(text));
    EXPECT_TRUE(scrubbed) << scrubbed.error();
  }
}

// The category is one of a fixed three because the placeholder's label is taken from it, as
// custom_secret gives [CUSTOM_SECRET_01]. Each round overwrites customPatterns in the same state,
// so one spoiled list never adds to another.
TEST_F(ScrubCommands, StoredPatternsAreCheckedWhenTheStateIsSaved) {
  Json state = state::reze_zadado::to_json(state::reze_zadado::default_state());
  const std::string prefix = "invalid args `state` for command `save_reze_zadado_state`: ";
  struct Case {
    Json patterns;
    std::string error;
  } cases[] = {
      {Json::array({pattern("a", "person", "x")}),
       "unknown variant `person`, expected one of `custom_secret`, `custom_identifier`, `custom_other`"},
      {Json::array({{{"name", "a"}}}), "missing field `id`"},
      {Json::object(), "invalid type: map, expected a sequence"},
  };
  for (const auto& c : cases) {
    state["preferences"]["privacyFilter"]["customPatterns"] = c.patterns;
    auto r = f.call("save_reze_zadado_state", {{"state", state}});
    ASSERT_FALSE(r) << c.patterns.dump();
    EXPECT_NE(r.error().get<std::string>().find(c.error), std::string::npos) << r.error();
  }
  // The refusal comes before the write, so after three failed saves there is still no state file.
  EXPECT_FALSE(fs::exists(f.data_dir() / "reze-zadado-state.json"));
}

TEST(ScrubHelpers, RegionalModelAndRequestId) {
  using V = std::vector<std::string>;
  // The first country layer that has a model of its own decides, so TH wins over NO and AE over
  // SG, and "global" is passed over. The code is matched in capitals: "country:th" leaves the
  // general model in place. A model that is already regional is kept, whatever the layers say.
  EXPECT_EQ(resolve_regional_model_id("gliner_multi_pii_v1", V{"global", "country:TH", "country:NO"}),
            "zarn_pii_ner_th_v1");
  EXPECT_EQ(resolve_regional_model_id("gliner_multi_pii_v1", V{"country:th"}), "gliner_multi_pii_v1");
  EXPECT_EQ(resolve_regional_model_id("zarn_pii_ner_no_v1", V{"country:SG"}), "zarn_pii_ner_no_v1");
  EXPECT_EQ(resolve_regional_model_id("gliner_multi_pii_v1", V{"country:AE", "country:SG"}), "zarn_pii_ner_ae_v1");
  std::string id = scrub_request_id();
  // "scrub-" is 6 characters long, which is where the 6 in the next checks comes from. What
  // follows is lower-case hex without a leading zero.
  ASSERT_EQ(id.rfind("scrub-", 0), 0u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 6), std::string::npos);
  EXPECT_NE(id[6], '0');
}

}  // namespace
}  // namespace zv::commands::privacy_filter
