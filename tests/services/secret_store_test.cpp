/*
 * Exercises the Linux secret store from the outside: each store works below its own temporary
 * folder, and the tests check both what the calls return and what lands on disk. A target name is
 * hashed to a file name, and file_of repeats that mapping so a test can measure, damage or look
 * for the very file the store uses. The encryption key depends on HOME, so tests that care about
 * it set that variable around each call. The last test covers the setting the key material is
 * parsed from.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "fakes/scoped_env.h"
#include "fakes/temp_dir.h"
#include "base/fs_util.h"
#include "services/secret_store/linux.h"

namespace zv::services::secret_store {
namespace {

using linux_store::KeyringLinuxStore;
using testing::ScopedEnv;
using testing::TempDir;
namespace fs = std::filesystem;

// The mask drops the file type bits and leaves only the permission bits. The struct starts zeroed,
// so a failed stat yields 0, which matches neither mode expected below.
unsigned mode_of(const fs::path& p) {
  struct stat sb {};
  ::stat(p.c_str(), &sb);
  return sb.st_mode & 0777;
}

fs::path file_of(const TempDir& d, std::string_view target) {
  return linux_store::secrets_dir_of(d.path()) / linux_store::secret_file_name(target);
}

TEST(SecretStore, RoundTripsAndReplaces) {
  TempDir d;
  ScopedEnv home("HOME", d.path().string());
  KeyringLinuxStore store(d.path());
  for (const std::string& secret : {std::string("x"), std::string("sk-ünïcødé-✓"), std::string(5000, 'k')}) {
    ASSERT_TRUE(store.set("t", secret));
    auto got = store.get("t");
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(*got, secret);
    // The blob is 28 bytes longer than the secret, so 5000 characters give 5028 bytes. Since
    // size() counts bytes, the accented secret is measured by its encoded length.
    EXPECT_EQ(fs::file_size(file_of(d, "t")), secret.size() + 28);
  }
  // A fresh nonce every time: the same secret never gives the same file.
  ASSERT_TRUE(store.set("t", "same"));
  auto first = fsx::read_file(file_of(d, "t"));
  ASSERT_TRUE(store.set("t", "same"));
  EXPECT_NE(*first, *fsx::read_file(file_of(d, "t")));
  EXPECT_EQ(store.name(), "file-linux");
}

TEST(SecretStore, FilesArePrivateAndNamedByTargetHash) {
  TempDir d;
  KeyringLinuxStore store(d.path());
  // A folder left readable by others is narrowed on the next use.
  fs::create_directories(linux_store::secrets_dir_of(d.path()));
  ::chmod(linux_store::secrets_dir_of(d.path()).c_str(), 0755);
  ASSERT_TRUE(store.set("target", "secret"));
  EXPECT_EQ(mode_of(linux_store::secrets_dir_of(d.path())), 0700u);
  EXPECT_EQ(mode_of(file_of(d, "target")), 0600u);
  std::string name = linux_store::secret_file_name("target");
  // 64 lowercase hex digits plus ".enc" make 68. The search for the first other character must
  // therefore stop at index 64, the dot.
  EXPECT_EQ(name.size(), 68u);
  EXPECT_EQ(name.substr(64), ".enc");
  EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), 64u);
  // Nothing but the blob is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(linux_store::secrets_dir_of(d.path())), fs::directory_iterator()), 1);
}

TEST(SecretStore, Failures) {
  TempDir d;
  KeyringLinuxStore store(d.path());
  EXPECT_EQ(store.get("never").error().display(), "secret_not_found");
  EXPECT_EQ(store.remove("never").error().display(), "secret_not_found");
  // Even a failed lookup creates the folder. The damaged files written below rely on that, since
  // an ofstream makes no directories.
  EXPECT_TRUE(fs::is_directory(linux_store::secrets_dir_of(d.path())));
  EXPECT_EQ(store.set("", "x").error().display(), "secret_invalid_input:empty_identifier");
  EXPECT_EQ(store.get("").error().display(), "secret_invalid_input:empty_identifier");
  EXPECT_EQ(store.remove("").error().display(), "secret_invalid_input:empty_identifier");
  TempDir untouched;
  // An empty secret is refused before anything is created, so the store's root must still be
  // absent afterwards.
  EXPECT_EQ(KeyringLinuxStore(untouched.path() / "x").set("t", "").error().display(),
            "secret_invalid_input:empty_secret");
  EXPECT_FALSE(fs::exists(untouched.path() / "x"));

  struct Case {
    std::size_t size;
    std::string error;
  } cases[] = {{0, "secret_read_failed:blob_too_short"},
               {12, "secret_read_failed:blob_too_short"},
               {13, "secret_read_failed:decrypt_failed"},
               {27, "secret_read_failed:decrypt_failed"},
               {60, "secret_read_failed:decrypt_failed"}};
  for (const auto& c : cases) {
    // The file is written behind the store's back. The temporary stream closes at the end of the
    // statement, so the bytes are on disk before get reads them. Up to 12 bytes count as too
    // short; from 13 on, decryption is tried and fails.
    std::ofstream(file_of(d, "damaged"), std::ios::binary) << std::string(c.size, '\x07');
    EXPECT_EQ(store.get("damaged").error().display(), c.error) << c.size;
  }
  ASSERT_TRUE(store.set("gone", "x"));
  EXPECT_TRUE(store.remove("gone"));
  EXPECT_FALSE(fs::exists(file_of(d, "gone")));
}

TEST(SecretStore, KeyFollowsHome) {
  TempDir d;
  // The store is built before HOME changes, yet the second block must fail to decrypt: the key has
  // to follow the value at the time of the call, not of construction.
  KeyringLinuxStore store(d.path());
  {
    ScopedEnv home("HOME", "/home/alice");
    ASSERT_TRUE(store.set("t", "secret"));
  }
  {
    ScopedEnv home("HOME", "/home/bob");
    EXPECT_EQ(store.get("t").error().display(), "secret_read_failed:decrypt_failed");
  }
  {
    ScopedEnv home("HOME", std::nullopt);
    ASSERT_TRUE(store.set("root", "secret"));
    EXPECT_EQ(*store.get("root"), "secret");
  }
  {
    // An unset HOME derives from "/".
    ScopedEnv home("HOME", "/");
    EXPECT_EQ(*store.get("root"), "secret");
  }
}

TEST(SecretStore, KeyMaterialSetting) {
  auto def = linux_store::parse_key_material(linux_store::kDefaultKeyMaterial);
  ASSERT_TRUE(def);
  EXPECT_EQ(def->passphrase_prefix.size(), 20u);
  EXPECT_EQ(def->salt_constant.size(), 16u);
  // The split is at the last colon, so a prefix may itself contain colons. The 32 hex digits after
  // it become 16 bytes, the last being 0xff; the cast keeps that byte from comparing as negative
  // where char is signed.
  auto colon = linux_store::parse_key_material("a:b:00112233445566778899aabbccddeeff");
  ASSERT_TRUE(colon);
  EXPECT_EQ(colon->passphrase_prefix, "a:b");
  EXPECT_EQ(static_cast<unsigned char>(colon->salt_constant[15]), 0xffu);
  // In order: nothing at all, no separator, an empty prefix, 31 digits, non-hex digits, and a line
  // break in the prefix.
  for (std::string bad : {"", "00112233445566778899aabbccddeeff", ":00112233445566778899aabbccddeeff",
                          "p:00112233445566778899aabbccddeef", "p:00112233445566778899aabbccddeeXX",
                          "p\n:00112233445566778899aabbccddeeff"}) {
    auto r = linux_store::parse_key_material(bad);
    ASSERT_FALSE(r) << bad;
    // The value is key material: the error must not repeat it.
    if (!bad.empty()) {
      // An empty string is found at position 0 of any text, so this check only means something for
      // a non-empty value.
      EXPECT_EQ(r.error().find(bad), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace zv::services::secret_store
