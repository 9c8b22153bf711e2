// Model storage location, free space, and the link rules and opener.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <fstream>
#include <optional>
#include <thread>

#include "commands/ai_runtime/open_url/validator.h"
#include "fakes/fake_app.h"
#include "fakes/small_disk.h"
#include "fakes/wait.h"
#include "services/ai_runtime/storage.h"

namespace zv::commands::ai_runtime {
namespace {

using testing::FakeApp;

class EnvGuard {
 public:
  explicit EnvGuard(const char* name) : name_(name) {
    if (const char* v = std::getenv(name)) old_ = v;
  }
  ~EnvGuard() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }
  void set(const char* v) {
    if (v) ::setenv(name_, v, 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(StoragePath, PrefersOllamaModelsThenHome) {
  EnvGuard models("OLLAMA_MODELS"), home("HOME");
  struct Case {
    const char* models;
    const char* home;
    const char* expected;
  };
  for (const Case& c : std::initializer_list<Case>{{" /data/m ", "/home/u", " /data/m "},
                                                   {" \t", "/home/u", "/home/u/.ollama/models"},
                                                   {nullptr, "/home/u/", "/home/u/.ollama/models"},
                                                   {nullptr, "  ", "unknown"},
                                                   {nullptr, nullptr, "unknown"}}) {
    models.set(c.models);
    home.set(c.home);
    FakeApp f;
    EXPECT_EQ(f.call("ai_runtime_get_storage_path").value(), Json(c.expected));
  }
}

TEST(FreeSpace, ReportsAvailableBytesOrZero) {
  FakeApp f;
  EXPECT_GT(f.call("ai_runtime_get_free_space", {{"path", f.root().string()}}).value().get<uint64_t>(), 0u);
  EXPECT_EQ(f.call("ai_runtime_get_free_space", {{"path", (f.root() / "nope").string()}}).value(), Json(0));
  EXPECT_EQ(services::ai_runtime::free_space(std::string("/tmp\0x", 6)), 0u);
}

// A models folder not made yet is measured where it will be made: at the
// nearest folder on the way that exists, never at a file in the way.
TEST(FreeSpace, NearestFolderOnTheWay) {
  FakeApp f;
  const std::string root = f.root().string();
  std::ofstream(f.root() / "file") << "x";
  struct Case {
    std::string path;
    std::optional<std::string> folder;  // nullopt: nothing to measure
  } cases[] = {
      {root, root},
      {root + "/", root},
      {root + "/models/blobs", root},
      {root + "/models/blobs/", root},
      {root + "/file/models", root},
      {root + "/a/../models", root},
      {"/", "/"},
      {"relative/models", std::nullopt},
      {"", std::nullopt},
      {"/" + std::string(PATH_MAX, 'a'), std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = f.call("ai_runtime_get_free_space_nearest", {{"path", c.path}}).value();
    if (!c.folder) {
      EXPECT_EQ(got, Json(nullptr)) << c.path.size();
      continue;
    }
    EXPECT_EQ(got.at("folder"), Json(*c.folder)) << c.path;
    EXPECT_GT(got.at("bytes").get<uint64_t>(), 0u) << c.path;
  }
  EXPECT_FALSE(services::ai_runtime::free_space_nearest(root + std::string("/x\0y", 4)).has_value());
}

// A full disk is told as such: the look goes up only past folders that are
// not there, never past one that is measured at nothing free.
TEST(FreeSpace, FullDiskIsNoReasonToLookFurther) {
  FakeApp f;
  const auto disk_dir = f.root() / "disk";
  testing::ScopedSmallDisk disk(disk_dir, 64 * 1024);
  if (!disk.ready()) GTEST_SKIP() << "a disk of its own needs root";
  disk.fill();
  auto full = services::ai_runtime::free_space_nearest((disk_dir / "models").string());
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(full->folder, disk_dir.string());
  EXPECT_EQ(full->bytes, 0u);
  disk.free_space();
  EXPECT_GT(services::ai_runtime::free_space_nearest((disk_dir / "models").string())->bytes, 0u);
}

TEST(LinkRules, FirstFailingRuleDecides) {
  using open_url::validator::validate_external_url;
  const std::string long_ok = "https://example.com/" + std::string(2048 - 20, 'a');
  struct Case {
    std::string url;
    const char* code;  // nullptr: accepted
    std::string msg;
  };
  const std::vector<Case> cases = {
      {"", "invalid_url", "url length 0 out of range (1..=2048)"},
      {long_ok, nullptr, ""},
      {long_ok + "a", "invalid_url", "url length 2049 out of range (1..=2048)"},
      {"https://example.com/" + std::string((10u << 20) - 20, 'a'), "invalid_url", "url length 10485760 out of range (1..=2048)"},
      {"https://a b.com", "invalid_url", "url contains control or whitespace chars"},
      {"https://a.com/\tx", "invalid_url", "url contains control or whitespace chars"},
      {"https://a.com/\nx", "invalid_url", "url contains control or whitespace chars"},
      {"https://a.com/\u0085", "invalid_url", "url contains control or whitespace chars"},
      {"https://a.com/\x7f", "invalid_url", "url contains control or whitespace chars"},
      {"https:/x", "invalid_url", "url missing scheme separator"},
      {"https://a.com/\u00a0", nullptr, ""},
      {"mailto:someone@example.com", "invalid_url", "url missing scheme separator"},
      {"https:///x", "invalid_url", "url missing authority"},
      {"https://user@a.com/", "invalid_url", "url userinfo not permitted"},
      {"https://a.com/@x", nullptr, ""},
      {"https://:80/x", "invalid_url", "url host empty"},
      {"HTTPS://Example.com/Path", nullptr, ""},
      {"http://localhost:3000/x", nullptr, ""},
      {"http://LOCALHOST", nullptr, ""},
      {"http://127.0.0.1:11434", nullptr, ""},
      {"http://[::1]:80/", "invalid_scheme", "http permitted only for localhost"},
      {"http://example.com", "invalid_scheme", "http permitted only for localhost"},
      {"FTP://files.example.com", "invalid_scheme", "scheme ftp not permitted"},
      {"javascript://alert(1)", "invalid_scheme", "scheme javascript not permitted"},
  };
  for (const auto& c : cases) {
    auto r = validate_external_url(c.url);
    if (!c.code) {
      EXPECT_TRUE(r) << c.url.substr(0, 80);
      continue;
    }
    ASSERT_FALSE(r) << c.url.substr(0, 80);
    EXPECT_EQ(dump_compact(open_url::to_json(r.error())), dump_compact(Json{{"code", c.code}, {"msg", c.msg}}))
        << c.url.substr(0, 80);
  }
}

TEST(OpenExternalUrl, PassesTheUrlUnchangedAsOneArgument) {
  FakeApp f;
  auto bin = f.root() / "bin";
  std::filesystem::create_directories(bin);
  auto log = f.root() / "argv.txt";
  {
    std::ofstream s(bin / "xdg-open");
    // Written aside and moved in place, so the file appears whole (PATH holds only this folder).
    s << "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > '" << log.string() << ".tmp'\n/bin/mv '" << log.string() << ".tmp' '"
      << log.string() << "'\n";
  }
  ::chmod((bin / "xdg-open").c_str(), 0755);
  EnvGuard path("PATH");
  path.set(bin.c_str());
  const std::string url = "HTTPS://Example.com/a b?x=$(id)";  // refused: space
  EXPECT_EQ(f.call("ai_runtime_open_external_url", {{"url", url}}).error()["code"], "invalid_url");
  const std::string ok = "HTTPS://Example.com/a;b?x=$(id)&y='z'";
  EXPECT_EQ(f.call("ai_runtime_open_external_url", {{"url", ok}}).value(), Json(nullptr));
  ASSERT_TRUE(zv::testing::eventually([&] { return std::filesystem::exists(log); }));
  std::ifstream in(log);
  std::string got((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(got, "1|" + ok + "|");

  path.set((f.root() / "empty").c_str());
  auto missing = f.call("ai_runtime_open_external_url", {{"url", "https://example.com"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(dump_compact(missing.error()), R"x({"code":"open_failed","msg":"No such file or directory (os error 2)"})x");
}

}  // namespace
}  // namespace zv::commands::ai_runtime
