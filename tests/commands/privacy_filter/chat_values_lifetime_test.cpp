// A chat's carried values live as long as the chat: deleting it (from either
// scope) deletes them, archiving and restoring keep them, and self-healing
// deletes the values of chats that are gone.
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
  // A saved chat whose first turn carried the key.
  void chat(const std::string& id) {
    ASSERT_TRUE(f.call("sessions_create_meta", {{"id", id}, {"metaRaw", Json{{"id", id}}.dump()}}));
    ASSERT_TRUE(f.call("sessions_append", {{"id", id}, {"line", R"({"role":"user","content":"x"})"}}));
    ASSERT_EQ(scrub(id, "t1", "my api_key=" + kKey), "my api_key=[GENERIC_API_KEY_01]");
    ASSERT_TRUE(fs::exists(values(id)));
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

TEST_F(ChatValuesLifetime, DeletingAChatDeletesItsValuesArchivingKeepsThem) {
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
  for (const Case& c : {Case{"chat_20250101_0001", "active"}, Case{"chat_20250101_0002", "archive"}}) {
    ASSERT_TRUE(f.call("sessions_delete", {{"id", c.id}, {"scope", c.scope}})) << c.scope;
    EXPECT_FALSE(fs::exists(values(c.id))) << c.scope;
    EXPECT_FALSE(fs::exists(f.data_dir() / "sessions" / c.scope / (c.id + ".meta.json")));
  }
  // A chat id used afresh starts without the deleted chat's values.
  EXPECT_EQ(scrub("chat_20250101_0001", "t3", "is " + kKey + " safe?"), "is " + kKey + " safe?");
  // A chat that never had values is deleted all the same, and leaves the
  // vault as it was.
  FakeApp g;
  ASSERT_TRUE(g.call("sessions_create_meta", {{"id", "chat_20250101_0003"}, {"metaRaw", "{}"}}));
  EXPECT_TRUE(g.call("sessions_delete", {{"id", "chat_20250101_0003"}, {"scope", "active"}}));
  EXPECT_FALSE(fs::exists(g.data_dir() / "vault"));
}

TEST_F(ChatValuesLifetime, SelfHealingDeletesTheValuesOfGoneChats) {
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

  auto healed = f.call("run_self_healing");
  ASSERT_TRUE(healed) << healed.error();
  EXPECT_TRUE(fs::exists(values("chat_20250101_0001")));
  EXPECT_TRUE(fs::exists(values("chat_20250101_0002")));
  EXPECT_FALSE(fs::exists(values("chat_20250101_0003")));
  EXPECT_TRUE(fs::exists(values("chat_20250101_0004")));
  EXPECT_TRUE(fs::exists(chats / "notes.txt"));
}

}  // namespace
}  // namespace zv::commands::privacy_filter
