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
  fs::path file = vault / "scrubber-roundtrip" / "sess-turn.json";
};

TEST_F(MapStorage, RoundTripWithFreshNonceAndOwnerOnlyModes) {
  ASSERT_TRUE(write_map(vault, "sess", "turn", "cred", "profile", map));
  auto first = fsx::read_file(file);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), 12 + scrub::map_json(map).size() + 16);
  ASSERT_TRUE(write_map(vault, "sess", "turn", "cred", "profile", map));
  EXPECT_NE(*fsx::read_file(file), *first);

  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  auto back = read_map(vault, "sess", "turn", "cred", "profile");
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, map);
}

TEST_F(MapStorage, KeyInputsDecideDecryption) {
  ASSERT_TRUE(write_map(vault, "sess", "turn", "cred", "0123456789abcdefTAIL", map));
  auto other_cred = read_map(vault, "sess", "turn", "cred2", "0123456789abcdefTAIL");
  ASSERT_FALSE(other_cred);
  EXPECT_EQ(other_cred.error().display(), "decrypt: authentication failed");
  auto other_prefix = read_map(vault, "sess", "turn", "cred", "0123456789abcdeXTAIL");
  ASSERT_FALSE(other_prefix);
  EXPECT_EQ(other_prefix.error().kind, MapStorageErrorKind::Decrypt);
  // Only the first 16 bytes of the profile id salt the key.
  EXPECT_TRUE(read_map(vault, "sess", "turn", "cred", "0123456789abcdefOTHER"));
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
    auto r = read_map(vault, "sess", "turn", "cred", "p");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), c.error);
  }
  // Decrypts, but is not an object of texts.
  auto key = derive_key("cred", profile_salt("p"));
  ASSERT_TRUE(key);
  ASSERT_TRUE(fsx::atomic_write(file, *seal_blob(*key, R"({"[A_01]":5})")));
  auto not_strings = read_map(vault, "sess", "turn", "cred", "p");
  ASSERT_FALSE(not_strings);
  EXPECT_EQ(not_strings.error().display().rfind("serialize: ", 0), 0u);

  fs::remove(file);
  auto missing = read_map(vault, "sess", "turn", "cred", "p");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "not_found");
  EXPECT_TRUE(delete_map(vault, "sess", "turn"));

  fs::create_directory(file);
  auto dir = read_map(vault, "sess", "turn", "cred", "p");
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().display().rfind("io: read: ", 0), 0u) << dir.error().display();
}

TEST_F(MapStorage, IdsThatLeaveTheFolderAreRefusedBeforeAnyFileAccess) {
  struct Case {
    std::string session, turn, message;
  };
  const std::vector<Case> cases = {
      {"", "t", "invalid_id: session id is empty"},
      {"../../etc", "t", "invalid_id: session id must not hold a path separator"},
      {"s", "a\\b", "invalid_id: turn id must not hold a path separator"},
      {"..", "t", "invalid_id: session id must not be \".\" or \"..\""},
      {"s", ".", "invalid_id: turn id must not be \".\" or \"..\""},
      {std::string("s\0x", 3), "t", "invalid_id: session id must not hold a control character"},
      {"s", "t\n", "invalid_id: turn id must not hold a control character"},
      {"s", "t\xc2\x85", "invalid_id: turn id must not hold a control character"},
  };
  for (const auto& c : cases) {
    auto w = write_map(vault, c.session, c.turn, "cred", "p", map);
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().display(), c.message);
    EXPECT_FALSE(read_map(vault, c.session, c.turn, "cred", "p"));
    EXPECT_FALSE(delete_map(vault, c.session, c.turn));
  }
  EXPECT_FALSE(fs::exists(vault));
  // The ids the interface really sends keep working.
  EXPECT_TRUE(write_map(vault, "no-session", "0b6f1c1e-7a51-4c8e-9d0e-2f5b8c1a9e11", "cred", "p", map));
  EXPECT_TRUE(write_map(vault, "..x", "a..b", "cred", "p", map));
}

}  // namespace
}  // namespace zv::services::privacy_filter::storage
