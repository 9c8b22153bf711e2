#include <gtest/gtest.h>

#include "fakes/fake_app.h"
#include "lib/fs_util.h"
#include "state/local_profile.h"

namespace zv {
namespace {

using testing::FakeApp;

TEST(ReadCredential, TrimsUnicodeWhiteSpaceAndRefusesWhatCannotBeRead) {
  FakeApp f;
  auto path = f.data_dir() / "security" / "local-profile-credential.txt";
  EXPECT_EQ(state::local_profile::read_credential(f.app()).error(), "No local profile credential exists.");
  ASSERT_TRUE(fsx::create_dirs(path.parent_path()));
  ASSERT_TRUE(fsx::atomic_write(path, "\xC2\xA0 $argon2id$x\n\t\xE3\x80\x80"));
  EXPECT_EQ(state::local_profile::read_credential(f.app()).value(), "$argon2id$x");
  ASSERT_TRUE(fsx::atomic_write(path, "\xFF$argon2id$x"));
  EXPECT_EQ(state::local_profile::read_credential(f.app()).error(), "No local profile credential exists.");
}

}  // namespace
}  // namespace zv
