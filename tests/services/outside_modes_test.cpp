// Folders and files the app makes outside its data directory, under the
// most open umask: its own folders below APPDATA are the user's alone, the
// hub cache it shares with other tools is never writable by others, and the
// files in either are the user's only.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fakes/fake_app.h"
#include "fakes/fake_hub.h"
#include "fakes/scoped_env.h"
#include "fakes/temp_dir.h"
#include "services/model_acquisition/hub_pull.h"
#include "services/provider_defaults/provider_defaults.h"

namespace zv {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;

class OpenUmask {
 public:
  OpenUmask() : old_(::umask(0)) {}
  ~OpenUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

unsigned mode_of(const fs::path& p) {
  struct stat sb {};
  EXPECT_EQ(::lstat(p.c_str(), &sb), 0) << p;
  return sb.st_mode & 07777;
}

// Every folder and regular file below `root` (itself included) with its mode.
std::vector<std::pair<fs::path, unsigned>> entries_below(const fs::path& root, fs::file_type type) {
  std::vector<std::pair<fs::path, unsigned>> out;
  if (type == fs::file_type::directory) out.emplace_back(root, mode_of(root));
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.symlink_status().type() == type) out.emplace_back(e.path(), mode_of(e.path()));
  }
  return out;
}

TEST(OutsideTheDataDirectory, ProviderDefaultsFoldersAreTheUsersAlone) {
  testing::TempDir appdata;
  ScopedEnv env("APPDATA", appdata.path().string());
  services::provider_defaults::detail::reset_cache();
  {
    OpenUmask open;
    testing::FakeApp f;
    auto r = f.call("provider_defaults_set_per_provider",
                    Json{{"request", {{"profileId", "p1"}, {"providerId", "openai"}, {"modelId", "m"}}}});
    ASSERT_TRUE(r) << r.error().dump();
  }
  services::provider_defaults::detail::reset_cache();
  fs::path own = appdata.path() / "com.tamberlinsystems.zarn-vantor";
  auto folders = entries_below(own, fs::file_type::directory);
  ASSERT_EQ(folders.size(), 2u);
  for (const auto& [path, mode] : folders) EXPECT_EQ(mode, 0700u) << path;
  auto files = entries_below(own, fs::file_type::regular);
  ASSERT_FALSE(files.empty());
  for (const auto& [path, mode] : files) EXPECT_EQ(mode, 0600u) << path;
}

TEST(OutsideTheDataDirectory, HubCacheIsNeverWritableByOthers) {
  testing::FakeHub hub;
  testing::TempDir home;
  ScopedEnv endpoint("HF_ENDPOINT", hub.endpoint());
  ScopedEnv hf_home("HF_HOME", (home.path() / "hf").string());
  testing::HubRepo repo;
  repo.files = {{"config.json", "{}"}, {"tokenizer/tokenizer.json", R"({"t":1})"}, {"model.safetensors", "weights", true}};
  hub.add("org/tiny", repo);
  {
    OpenUmask open;
    testing::FakeApp f;
    services::model_acquisition::HfPullCancelRegistry registry;
    auto r = services::model_acquisition::hf_pull_model(
        f.app(), registry, {"tiny_model", "org/tiny", "", "Tiny", 1234, false, "apache-2.0"});
    ASSERT_TRUE(r.has_value());
  }
  auto folders = entries_below(home.path() / "hf", fs::file_type::directory);
  ASSERT_GE(folders.size(), 7u);  // hf, hub, the repository, blobs, refs, snapshots, the snapshot, tokenizer
  for (const auto& [path, mode] : folders) EXPECT_EQ(mode, 0755u) << path;
  auto files = entries_below(home.path() / "hf", fs::file_type::regular);
  ASSERT_EQ(files.size(), 4u);  // three blobs and refs/main
  for (const auto& [path, mode] : files) EXPECT_EQ(mode, 0600u) << path;
}

}  // namespace
}  // namespace zv
