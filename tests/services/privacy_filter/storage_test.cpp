#include "services/privacy_filter/storage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fakes/temp_dir.h"
#include "base/fs_util.h"
#include "services/privacy_filter/scrub.h"

namespace zv::services::privacy_filter::storage {
namespace {

namespace fs = std::filesystem;

class MapStorage : public ::testing::Test {
 protected:
  zv::testing::TempDir tmp;
  fs::path vault = tmp.path() / "vault";
  RoundtripMap map{{"[EMAIL_01]", "kari@example.no"}};
  fs::path file = vault / "scrubber-roundtrip" / "chat_0000000001-turn.json";
};

TEST_F(MapStorage, RoundTripWithFreshNonceAndOwnerOnlyModes) {
  ASSERT_TRUE(write_map(vault, "chat_0000000001", "turn", "cred", "profile", map));
  auto first = fsx::read_file(file);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), 12 + scrub::map_json(map).size() + 16);
  ASSERT_TRUE(write_map(vault, "chat_0000000001", "turn", "cred", "profile", map));
  EXPECT_NE(*fsx::read_file(file), *first);

  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  auto back = read_map(vault, "chat_0000000001", "turn", "cred", "profile");
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, map);
}

TEST_F(MapStorage, KeyInputsDecideDecryption) {
  ASSERT_TRUE(write_map(vault, "chat_0000000001", "turn", "cred", "0123456789abcdefTAIL", map));
  auto other_cred = read_map(vault, "chat_0000000001", "turn", "cred2", "0123456789abcdefTAIL");
  ASSERT_FALSE(other_cred);
  EXPECT_EQ(other_cred.error().display(), "decrypt: authentication failed");
  auto other_prefix = read_map(vault, "chat_0000000001", "turn", "cred", "0123456789abcdeXTAIL");
  ASSERT_FALSE(other_prefix);
  EXPECT_EQ(other_prefix.error().kind, MapStorageErrorKind::Decrypt);
  // Only the first 16 bytes of the profile id salt the key.
  EXPECT_TRUE(read_map(vault, "chat_0000000001", "turn", "cred", "0123456789abcdefOTHER"));
}

TEST_F(MapStorage, DamagedAndMissingFiles) {
  ASSERT_TRUE(fsx::create_dirs(file.parent_path()));
  struct Case {
    std::string content;
    std::string error;
  };
  for (const Case& c : {Case{std::string(11, 'x'), "decrypt: blob too short for nonce"},
                        Case{std::string(12, 'x'), "decrypt: authentication failed"},
                        Case{std::string(40, 'x'), "decrypt: authentication failed"}}) {
    ASSERT_TRUE(fsx::atomic_write(file, c.content));
    auto r = read_map(vault, "chat_0000000001", "turn", "cred", "p");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), c.error);
  }
  // Decrypts, but is not an object of texts.
  auto key = derive_key("cred", profile_salt("p"));
  ASSERT_TRUE(key);
  ASSERT_TRUE(fsx::atomic_write(file, *seal_blob(*key, R"({"[A_01]":5})")));
  auto not_strings = read_map(vault, "chat_0000000001", "turn", "cred", "p");
  ASSERT_FALSE(not_strings);
  EXPECT_EQ(not_strings.error().display().rfind("serialize: ", 0), 0u);

  fs::remove(file);
  auto missing = read_map(vault, "chat_0000000001", "turn", "cred", "p");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "not_found");
  EXPECT_TRUE(delete_map(vault, "chat_0000000001", "turn"));

  fs::create_directory(file);
  auto dir = read_map(vault, "chat_0000000001", "turn", "cred", "p");
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().display().rfind("io: read: ", 0), 0u) << dir.error().display();
}

// A map file is named by the ids every command holds them to: a chat's id (or
// "no-session") and a turn id.
TEST_F(MapStorage, IdsFollowTheCommandsRulesBeforeAnyFileAccess) {
  const std::string session = "1765000000000_k3x9q2";
  struct Case {
    std::string session, turn, message;
  };
  const std::vector<Case> cases = {
      {"", "t", "invalid_id: session id: invalid_id_length"},
      {"../../etc/passwd", "t", "invalid_id: session id: invalid_id_chars"},
      {"..", "t", "invalid_id: session id: invalid_id_length"},
      {"\xc3\x9cn\xc3\xaf c\xc3\xb6" "de sess\xc3\xafon *?", "t", "invalid_id: session id: invalid_id_format"},
      {std::string("1765000000000\0x", 15), "t", "invalid_id: session id: invalid_id_format"},
      {std::string(49, 'a'), "t", "invalid_id: session id: invalid_id_length"},
      {"no-session-x", "t", "invalid_id: session id: invalid_id_format"},
      {session, "", "invalid_id: turn id is empty"},
      {session, "a\\b", "invalid_id: turn id must match [A-Za-z0-9_.:-]+"},
      {session, "a/b", "invalid_id: turn id must match [A-Za-z0-9_.:-]+"},
      {session, "a turn <>|", "invalid_id: turn id must match [A-Za-z0-9_.:-]+"},
      {session, "t\n", "invalid_id: turn id holds a control character"},
      {session, "t\x7f", "invalid_id: turn id holds a control character"},
      {session, std::string(101, 't'), "invalid_id: turn id of 101 bytes, longer than 100"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto w = write_map(vault, c.session, c.turn, "cred", "p", map);
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().display(), c.message);
    EXPECT_FALSE(read_map(vault, c.session, c.turn, "cred", "p"));
    EXPECT_FALSE(delete_map(vault, c.session, c.turn));
    if (c.session != session) {
      EXPECT_FALSE(write_chat_map(vault, c.session, "cred", "p", map));
    }
  }
  EXPECT_FALSE(fs::exists(vault));
  // The ids the interface really sends keep working: a chat's or none, and a
  // message id or a UUID, with a suffix.
  for (const auto& [s, t] : std::vector<std::pair<std::string, std::string>>{
           {"no-session", "0b6f1c1e-7a51-4c8e-9d0e-2f5b8c1a9e11"},
           {session, "1765000000001_k3x9q2a"},
           {session, "1765000000001_k3x9q2a:web_search"},
           {std::string(48, 'z'), std::string(100, 'T')}}) {
    EXPECT_TRUE(write_map(vault, s, t, "cred", "p", map)) << s << " " << t;
    EXPECT_TRUE(read_map(vault, s, t, "cred", "p")) << s << " " << t;
  }
}

}  // namespace
}  // namespace zv::services::privacy_filter::storage
