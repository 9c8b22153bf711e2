// A chat's carried values, and the maps its turns left (a turn cut short
// never has its answer restored, which deletes its map), live as long as the
// chat: deleting it (from either scope) deletes them, archiving and
// restoring keep them, and self-healing deletes those of chats that are gone.
#include <gtest/gtest.h>

#include <chrono>

#include "base/fs_util.h"
#include "fakes/fake_app.h"

namespace zv::commands::privacy_filter {
namespace {

namespace fs = std::filesystem;
using zv::testing::FakeApp;

const std::string kKey = "QWERTYUIOPASDFGH5678";

class ChatValuesLifetime : public ::testing::Test {
 protected:
  FakeApp f;
  fs::path chats = f.data_dir() / "vault" / "scrubber-roundtrip" / "chats";

  void SetUp() override {
    ASSERT_TRUE(fsx::create_dirs(f.data_dir() / "security"));
    ASSERT_TRUE(fsx::atomic_write(f.data_dir() / "security" / "local-profile-credential.txt", "cred"));
  }
  fs::path values(const std::string& id) const { return chats / (id + ".json"); }
  fs::path turn_map(const std::string& id, const std::string& turn) const {
    return chats.parent_path() / (id + "-" + turn + ".json");
  }
  // A saved chat whose first turn carried the key.
  void chat(const std::string& id) {
    ASSERT_TRUE(f.call("sessions_create_meta", {{"id", id}, {"metaRaw", Json{{"id", id}}.dump()}}));
    ASSERT_TRUE(f.call("sessions_append", {{"id", id}, {"line", R"({"role":"user","content":"x"})"}}));
    ASSERT_EQ(scrub(id, "t1", "my api_key=" + kKey), "my api_key=[GENERIC_API_KEY_01]");
    ASSERT_TRUE(fs::exists(values(id)));
    ASSERT_TRUE(fs::exists(turn_map(id, "t1")));
  }
  std::string scrub(const std::string& id, const std::string& turn, const std::string& text) {
    auto r = f.call("privacy_filter_scrub",
                    {{"request", {{"text", text}, {"sessionId", id}, {"turnId", turn}, {"profileId", "profile-a"}}}});
    EXPECT_TRUE(r) << r.error();
    return r ? (*r)["cleanText"].get<std::string>() : "";
  }
  static void age(const fs::path& p, std::chrono::minutes by) {
    fs::last_write_time(p, fs::file_time_type::clock::now() - by);
  }
};

TEST_F(ChatValuesLifetime, DeletingAChatDeletesItsValuesAndTurnMapsArchivingKeepsThem) {
  chat("chat_20250101_0001");
  chat("chat_20250101_0002");
  ASSERT_TRUE(f.call("sessions_archive", {{"id", "chat_20250101_0001"}}));
  EXPECT_TRUE(fs::exists(values("chat_20250101_0001")));
  ASSERT_TRUE(f.call("sessions_restore_from_archive", {{"id", "chat_20250101_0001"}}));
  EXPECT_EQ(scrub("chat_20250101_0001", "t2", "is " + kKey + " safe?"), "is [GENERIC_API_KEY_01] safe?")
      << "a restored chat carries its values on";

  struct Case {
    std::string id, scope;
  };
  ASSERT_TRUE(f.call("sessions_archive", {{"id", "chat_20250101_0002"}}));
  // A turn stopped before its answer: its map stays until the chat goes.
  ASSERT_EQ(scrub("chat_20250101_0002", "1765900000000_k3x9:web_search", "mail erin@example.org"),
            "mail [EMAIL_01]");
  const fs::path searched = turn_map("chat_20250101_0002", "1765900000000_k3x9:web_search");
  ASSERT_TRUE(fs::exists(searched));
  for (const Case& c : {Case{"chat_20250101_0001", "active"}, Case{"chat_20250101_0002", "archive"}}) {
    ASSERT_TRUE(f.call("sessions_delete", {{"id", c.id}, {"scope", c.scope}})) << c.scope;
    EXPECT_FALSE(fs::exists(values(c.id))) << c.scope;
    EXPECT_FALSE(fs::exists(turn_map(c.id, "t1"))) << c.scope;
    EXPECT_FALSE(fs::exists(f.data_dir() / "sessions" / c.scope / (c.id + ".meta.json")));
    if (c.scope == "active") {
      EXPECT_FALSE(fs::exists(turn_map(c.id, "t2")));
      EXPECT_TRUE(fs::exists(turn_map("chat_20250101_0002", "t1"))) << "another chat's maps stay";
      EXPECT_TRUE(fs::exists(searched));
    }
  }
  EXPECT_FALSE(fs::exists(searched));
  // A chat id used afresh starts without the deleted chat's values.
  EXPECT_EQ(scrub("chat_20250101_0001", "t3", "is " + kKey + " safe?"), "is " + kKey + " safe?");
  // A chat that never had values is deleted all the same, and leaves the
  // vault as it was.
  FakeApp g;
  ASSERT_TRUE(g.call("sessions_create_meta", {{"id", "chat_20250101_0003"}, {"metaRaw", "{}"}}));
  EXPECT_TRUE(g.call("sessions_delete", {{"id", "chat_20250101_0003"}, {"scope", "active"}}));
  EXPECT_FALSE(fs::exists(g.data_dir() / "vault"));
}

TEST_F(ChatValuesLifetime, SelfHealingDeletesTheValuesAndTurnMapsOfGoneChats) {
  chat("chat_20250101_0001");  // active
  chat("chat_20250101_0002");  // archived
  ASSERT_TRUE(f.call("sessions_archive", {{"id", "chat_20250101_0002"}}));
  // Values whose chat is gone: long ago, and a moment ago (a chat's first
  // turn may store them before the chat is saved).
  ASSERT_EQ(scrub("chat_20250101_0003", "t1", "api_key=" + kKey), "api_key=[GENERIC_API_KEY_01]");
  ASSERT_EQ(scrub("chat_20250101_0004", "t1", "api_key=" + kKey), "api_key=[GENERIC_API_KEY_01]");
  for (const char* id : {"chat_20250101_0001", "chat_20250101_0002", "chat_20250101_0003"})
    age(values(id), std::chrono::minutes(60));
  // Not a chat's values file: left alone.
  ASSERT_TRUE(fsx::atomic_write(chats / "notes.txt", "x"));
  age(chats / "notes.txt", std::chrono::minutes(60));
  // The maps turns cut short left: of a gone chat long ago, of one a moment
  // ago, of a saved chat, of a turn outside any chat (its own step deletes
  // it), and a file no turn's map is named like.
  ASSERT_EQ(scrub("chat_20250101_0005", "t2", "mail erin@example.org"), "mail [EMAIL_01]");
  fs::remove(values("chat_20250101_0005"));
  ASSERT_EQ(scrub("no-session", "t7", "mail erin@example.org"), "mail [EMAIL_01]");
  const fs::path odd = chats.parent_path() / "chat_20250101_0005.json";
  ASSERT_TRUE(fsx::atomic_write(odd, "x"));
  for (const fs::path& p : {turn_map("chat_20250101_0001", "t1"), turn_map("chat_20250101_0002", "t1"),
                            turn_map("chat_20250101_0003", "t1"), turn_map("chat_20250101_0005", "t2"),
                            turn_map("no-session", "t7"), odd})
    age(p, std::chrono::minutes(20));
  ASSERT_TRUE(fs::exists(turn_map("chat_20250101_0004", "t1")));

  auto healed = f.call("run_self_healing");
  ASSERT_TRUE(healed) << healed.error();
  EXPECT_TRUE(fs::exists(values("chat_20250101_0001")));
  EXPECT_TRUE(fs::exists(values("chat_20250101_0002")));
  EXPECT_FALSE(fs::exists(values("chat_20250101_0003")));
  EXPECT_TRUE(fs::exists(values("chat_20250101_0004")));
  EXPECT_TRUE(fs::exists(chats / "notes.txt"));
  EXPECT_TRUE(fs::exists(turn_map("chat_20250101_0001", "t1")));
  EXPECT_TRUE(fs::exists(turn_map("chat_20250101_0002", "t1")));
  EXPECT_FALSE(fs::exists(turn_map("chat_20250101_0003", "t1")));
  EXPECT_TRUE(fs::exists(turn_map("chat_20250101_0004", "t1")));
  EXPECT_FALSE(fs::exists(turn_map("chat_20250101_0005", "t2"))) << "a gone chat's map without values of its own";
  EXPECT_TRUE(fs::exists(turn_map("no-session", "t7")));
  EXPECT_TRUE(fs::exists(odd));
}

}  // namespace
}  // namespace zv::commands::privacy_filter
