/*
 * Drives the provider-defaults commands through a fake app and compares their answers, as compact
 * JSON or error text, with what ends up on disk. The fixture points APPDATA at a fresh temporary
 * folder and clears the cache that the commands keep between calls. A command checks its request,
 * finds the manifest under APPDATA, changes the cached copy and writes it back, and the tests look
 * at each of these stages. Because the cache outlives a single call, a test that puts its own text
 * into the file must clear the cache before the next command, or the old contents answer.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "fakes/fake_app.h"
#include "fakes/file_size_limit.h"
#include "fakes/scoped_env.h"
#include "fakes/temp_dir.h"
#include "base/fs_util.h"
#include "base/quoted.h"
#include "services/provider_defaults/provider_defaults.h"

namespace zv::services::provider_defaults {
namespace {

using testing::FakeApp;
using testing::ScopedEnv;
using testing::TempDir;
namespace fs = std::filesystem;

// Each test starts from an empty cache over its own APPDATA.
class ProviderDefaults : public ::testing::Test {
 protected:
  // The cache belongs to the process, not to the fixture, so it is cleared on the way in and again
  // in the destructor. Otherwise entries loaded from one test's folder would answer in the next
  // test.
  ProviderDefaults() : appdata_("APPDATA", dir_.path().string()) { detail::reset_cache(); }
  ~ProviderDefaults() override { detail::reset_cache(); }

  // Spells the path out instead of asking manifest_path(), which also creates the folder; a test
  // can therefore check that nothing has been created yet.
  fs::path file() const { return dir_.path() / "com.tamberlinsystems.zarn-vantor" / "vault" / kManifestFileName; }
  // Goes straight to disk and leaves the cache as it is. The stream is a temporary, so it is
  // flushed and closed by the end of the statement, and binary mode keeps the bytes exact for
  // later comparison.
  void write(std::string_view text) {
    fs::create_directories(file().parent_path());
    std::ofstream(file(), std::ios::binary) << text;
  }
  // Folds both outcomes into one string so that a single comparison covers them: the compact JSON
  // on success, or "ERR " and the error text. The request is nested under "request", where the
  // commands look for their arguments.
  std::string call(const std::string& name, Json request) {
    auto r = app_.call(name, Json{{"request", std::move(request)}});
    return r ? dump_compact(*r) : "ERR " + r.error().get<std::string>();
  }

  // Declaration order matters: appdata_ is built from the path of dir_, so dir_ has to come first.
  // Destruction runs in reverse, so the folder outlives the environment override that points to
  // it.
  TempDir dir_;
  ScopedEnv appdata_;
  FakeApp app_;
};

TEST_F(ProviderDefaults, ScriptedRunWritesTheExactFile) {
  // Reading an unknown profile answers with empty defaults. It creates the folder but no manifest,
  // as the next two checks show.
  EXPECT_EQ(call("provider_defaults_read", {{"profileId", "p1"}}), R"({"profileId":"p1","globalDefault":{},"perProvider":[]})");
  EXPECT_TRUE(fs::is_directory(file().parent_path()));
  EXPECT_FALSE(fs::exists(file()));

  // The selection arrives with modelId first and an unknown key "x". The answer has providerId
  // first and no "x", so the stored form does not depend on how the caller wrote it.
  EXPECT_EQ(call("provider_defaults_set_global",
                 {{"profileId", "p1"}, {"scope", "chat"}, {"selection", {{"modelId", "m1"}, {"providerId", "openai"}, {"x", 1}}}}),
            R"({"profileId":"p1","globalDefault":{"chat":{"providerId":"openai","modelId":"m1"}},"perProvider":[]})");
  // A selection may also be an array, whose items are taken by position: the one item becomes
  // providerId.
  EXPECT_EQ(call("provider_defaults_set_global",
                 {{"profileId", "p1"}, {"scope", "search"}, {"selection", Json::array({"brave_search"})}}),
            R"({"profileId":"p1","globalDefault":{"chat":{"providerId":"openai","modelId":"m1"},"search":{"providerId":"brave_search"}},"perProvider":[]})");
  // A null selection removes the chat default and leaves the search default alone.
  EXPECT_EQ(call("provider_defaults_set_global", {{"profileId", "p1"}, {"scope", "chat"}, {"selection", nullptr}}),
            R"({"profileId":"p1","globalDefault":{"search":{"providerId":"brave_search"}},"perProvider":[]})");
  // Setting a provider again moves it to the end instead of changing it in place. After a1, b1, c1
  // and a2 the order is groq, xai, openai with a2; the null model below then removes groq and
  // leaves xai before openai.
  for (auto [provider, model] : {std::pair{"openai", "a1"}, {"groq", "b1"}, {"xai", "c1"}, {"openai", "a2"}}) {
    call("provider_defaults_set_per_provider", {{"profileId", "p1"}, {"providerId", provider}, {"modelId", model}});
  }
  EXPECT_EQ(call("provider_defaults_set_per_provider", {{"profileId", "p1"}, {"providerId", "groq"}, {"modelId", nullptr}}),
            R"({"profileId":"p1","globalDefault":{"search":{"providerId":"brave_search"}},"perProvider":[{"providerId":"xai","modelId":"c1"},{"providerId":"openai","modelId":"a2"}]})");
  // With no modelId there is nothing to store, yet the profile still gets an entry: p2 appears in
  // the file below with empty defaults.
  EXPECT_EQ(call("provider_defaults_set_per_provider", {{"profileId", "p2"}, {"providerId", "kimi"}}),
            R"({"profileId":"p2","globalDefault":{},"perProvider":[]})");

  // Compares every byte, so the key order, the two-space indent and the missing newline at the end
  // are all part of the format.
  EXPECT_EQ(*fsx::read_file(file()), R"({
  "schemaVersion": 2,
  "entries": [
    {
      "profileId": "p1",
      "globalDefault": {
        "search": {
          "providerId": "brave_search"
        }
      },
      "perProvider": [
        {
          "providerId": "xai",
          "modelId": "c1"
        },
        {
          "providerId": "openai",
          "modelId": "a2"
        }
      ]
    },
    {
      "profileId": "p2",
      "globalDefault": {},
      "perProvider": []
    }
  ]
})");
  // The manifest and the lock file its changes are made under, nothing else.
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(file().parent_path())) names.insert(e.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{std::string(kManifestFileName), std::string(kLockFileName)}));
}

// An object with providerId and modelId at its top level is read as the chat default, but only
// when both are there and no "chat" key is present; even a null "chat" switches this reading off.
// Inside "chat" itself a missing modelId is an error rather than an empty default.
TEST_F(ProviderDefaults, ReadsTheGlobalDefaultTolerantly) {
  struct Case {
    std::string global;
    std::string expect;  // globalDefault as answered, or the error
  } cases[] = {
      {"null", "{}"},
      {"{}", "{}"},
      {R"({"providerId":"o","modelId":"m"})", R"({"chat":{"providerId":"o","modelId":"m"}})"},
      {R"({"providerId":"o"})", "{}"},
      {R"({"chat":null,"providerId":"o","modelId":"m"})", "{}"},
      {R"({"search":{"providerId":"s"},"junk":1})", R"({"search":{"providerId":"s"}})"},
      {"[]", "ERR defaults_parse_failed:scoped_global_default: expected object or null"},
      {R"({"chat":{"providerId":"o"}})", "ERR defaults_parse_failed:missing field `modelId`"},
  };
  for (const auto& c : cases) {
    // Without this the manifest cached by the previous case would answer and the new text would
    // never be read.
    detail::reset_cache();
    write(R"({"schemaVersion":1,"entries":[{"profileId":"p1","globalDefault":)" + c.global + "}]}");
    std::string got = call("provider_defaults_read", {{"profileId", "p1"}});
    if (c.expect.rfind("ERR", 0) == 0) {
      EXPECT_EQ(got, c.expect) << c.global;
    } else {
      EXPECT_EQ(got, R"({"profileId":"p1","globalDefault":)" + c.expect + R"(,"perProvider":[]})") << c.global;
    }
  }
}

TEST_F(ProviderDefaults, VersionRules) {
  // Two entries share the profile id p1. The change below goes into the first, and the second,
  // recognisable by its "z" values, must survive the rewrite.
  write(R"({"schemaVersion":1,"entries":[{"profileId":"p1"},{"profileId":"p1","perProvider":[{"providerId":"z","modelId":"z"}]}]})");
  // An empty model id is a value and is stored, unlike null or a missing one, which removes the
  // provider.
  call("provider_defaults_set_per_provider", {{"profileId", "p1"}, {"providerId", "openai"}, {"modelId", ""}});
  auto text = *fsx::read_file(file());
  // A per-provider change keeps the file at version 1; the global change further down raises it to
  // 2, even though it carries no selection.
  EXPECT_EQ(text.rfind("{\n  \"schemaVersion\": 1,", 0), 0u);
  // The duplicate profile is carried along, never used.
  EXPECT_NE(text.find("\"z\""), std::string::npos);
  EXPECT_EQ(call("provider_defaults_read", {{"profileId", "p1"}}),
            R"({"profileId":"p1","globalDefault":{},"perProvider":[{"providerId":"openai","modelId":""}]})");
  call("provider_defaults_set_global", {{"profileId", "p1"}, {"scope", "search"}});
  EXPECT_EQ(fsx::read_file(file())->rfind("{\n  \"schemaVersion\": 2,", 0), 0u);

  // Whitespace alone, a negative or fractional version, an entry with no profileId, a byte-order
  // mark and trailing text are all parse errors.
  for (std::string bad : {"  ", R"({"schemaVersion":-1})", R"({"schemaVersion":1.5})", R"({"entries":[{}]})",
                          "\xEF\xBB\xBF{}", "{} x"}) {
    detail::reset_cache();
    write(bad);
    auto got = call("provider_defaults_set_per_provider", {{"profileId", "p1"}, {"providerId", "openai"}, {"modelId", "m"}});
    EXPECT_EQ(got.rfind("ERR defaults_parse_failed:", 0), 0u) << bad << " -> " << got;
    // A broken file is never overwritten.
    EXPECT_EQ(*fsx::read_file(file()), bad);
  }
  // A file of zero bytes counts as an empty manifest, whereas the two spaces above were refused.
  detail::reset_cache();
  write("");
  EXPECT_EQ(call("provider_defaults_read", {{"profileId", "p1"}}), R"({"profileId":"p1","globalDefault":{},"perProvider":[]})");
}

TEST_F(ProviderDefaults, RefusalsComeBeforeAnyFileWork) {
  // With APPDATA unset, a command that gets as far as looking for the file fails with
  // appdata_env_var_missing. A different error therefore proves that the request was refused
  // earlier. Scopes must match exactly, so a capital letter or a leading space is enough to fail.
  ScopedEnv unset("APPDATA", std::nullopt);
  for (std::string scope : {"Chat", " chat", "both"}) {
    EXPECT_EQ(call("provider_defaults_set_global", {{"profileId", "p1"}, {"scope", scope}}), "ERR unknown_scope:" + scope);
  }
  EXPECT_EQ(call("provider_defaults_set_global",
                 {{"profileId", "p1"}, {"scope", "chat"}, {"selection", {{"providerId", "o"}}}}),
            "ERR invalid_chat_selection:missing field `modelId`");
  EXPECT_EQ(call("provider_defaults_set_global", {{"profileId", "p1"}, {"scope", "search"}, {"selection", "brave"}}),
            "ERR invalid_search_selection:invalid type: string \"brave\", expected struct ProviderSearchSelection");
  // These two requests are valid, so they do reach the path lookup and show the error the earlier
  // cases avoided.
  EXPECT_EQ(call("provider_defaults_read", {{"profileId", "p1"}}), "ERR appdata_env_var_missing");
  EXPECT_EQ(call("provider_defaults_set_per_provider", {{"profileId", "p1"}, {"providerId", "openai"}}),
            "ERR appdata_env_var_missing");
  EXPECT_FALSE(fs::exists(dir_.path() / "com.tamberlinsystems.zarn-vantor"));
}

// A profile id by its rule, a provider from the catalog and a model id of
// bounded length: a value outside its rule is refused with a short reason
// before anything is read or written, so it is never stored.
TEST_F(ProviderDefaults, IdsOutsideTheirRulesAreRefusedAndNeverStored) {
  // 1 << 20 is 1048576, the byte count quoted in the expected errors.
  const std::string mb(1 << 20, 'x');
  const Json chat = {{"providerId", "openai"}, {"modelId", "gpt-4o"}};
  struct Case {
    std::string command;
    Json request;
    std::string error;
  };
  // The id checks apply to reads as well as changes. Provider ids are matched with case, so
  // "OpenAI" is unknown, and an overlong one is expected in the shortened form that quoted_part
  // gives.
  const std::vector<Case> cases = {
      {"provider_defaults_read", {{"profileId", mb}}, "invalid_profile_id:profile id of 1048576 bytes, longer than 128"},
      {"provider_defaults_read", {{"profileId", ""}}, "invalid_profile_id:profile id is empty"},
      {"provider_defaults_set_per_provider", {{"profileId", "a:b"}, {"providerId", "openai"}, {"modelId", "m"}},
       "invalid_profile_id:profile id holds ':'"},
      {"provider_defaults_set_per_provider", {{"profileId", "p\n1"}, {"providerId", "openai"}},
       "invalid_profile_id:profile id holds a control character"},
      {"provider_defaults_set_per_provider", {{"profileId", "p1"}, {"providerId", mb}, {"modelId", "m"}},
       "unknown_provider:" + quoted_part(mb)},
      {"provider_defaults_set_per_provider", {{"profileId", "p1"}, {"providerId", "OpenAI"}, {"modelId", "m"}},
       "unknown_provider:OpenAI"},
      {"provider_defaults_set_per_provider", {{"profileId", "p1"}, {"providerId", "openai"}, {"modelId", mb}},
       "invalid_model_id:model of 1048576 bytes, longer than 256"},
      {"provider_defaults_set_global", {{"profileId", mb}, {"scope", "chat"}, {"selection", chat}},
       "invalid_profile_id:profile id of 1048576 bytes, longer than 128"},
      {"provider_defaults_set_global",
       {{"profileId", "p1"}, {"scope", "chat"}, {"selection", {{"providerId", "nope"}, {"modelId", "m"}}}},
       "unknown_provider:nope"},
      {"provider_defaults_set_global",
       {{"profileId", "p1"}, {"scope", "chat"}, {"selection", {{"providerId", "openai"}, {"modelId", mb}}}},
       "invalid_model_id:model of 1048576 bytes, longer than 256"},
      {"provider_defaults_set_global", {{"profileId", "p1"}, {"scope", "search"}, {"selection", {{"providerId", mb}}}},
       "unknown_provider:" + quoted_part(mb)},
  };
  for (const auto& c : cases) {
    // The request is cut to 100 characters because some cases hold an id of a megabyte, which
    // would swamp the failure output.
    SCOPED_TRACE(c.command + " " + dump_compact(c.request).substr(0, 100));
    EXPECT_EQ(call(c.command, c.request), "ERR " + c.error);
  }
  EXPECT_FALSE(fs::exists(file()));
  // At their bounds they are taken.
  const std::string profile(128, 'p'), model(256, 'm');
  // Both limits are inclusive: 128 bytes of profile id and 256 of model id pass.
  EXPECT_EQ(call("provider_defaults_set_per_provider", {{"profileId", profile}, {"providerId", "openai"}, {"modelId", model}}),
            R"({"profileId":")" + profile + R"(","globalDefault":{},"perProvider":[{"providerId":"openai","modelId":")" +
                model + R"("}]})");
}

TEST_F(ProviderDefaults, FailedWriteKeepsTheChangeInTheCache) {
  // This first read creates the folder and fills the cache, so the step that fails below is the
  // write of the temporary file and nothing before it.
  EXPECT_EQ(call("provider_defaults_read", {{"profileId", "p1"}}), R"({"profileId":"p1","globalDefault":{},"perProvider":[]})");
  std::string got;
  {
    // Ten bytes are too few for a manifest. The limit ends with this block, before the checks that
    // follow.
    testing::ScopedFileSizeLimit limit(10);
    got = call("provider_defaults_set_per_provider", {{"profileId", "p1"}, {"providerId", "openai"}, {"modelId", "m"}});
  }
  EXPECT_EQ(got.rfind("ERR defaults_tmp_write_failed:", 0), 0u) << got;
  EXPECT_FALSE(fs::exists(file()));
  // No manifest exists, so this answer can come only from the cache: a failed write reports its
  // error but does not undo the change in memory.
  EXPECT_EQ(call("provider_defaults_read", {{"profileId", "p1"}}),
            R"({"profileId":"p1","globalDefault":{},"perProvider":[{"providerId":"openai","modelId":"m"}]})");
}

TEST(ProviderDefaultsPath, EmptyAppdataIsTheWorkingDirectory) {
  TempDir d;
  auto cwd = fs::current_path();
  // An empty APPDATA gives a relative path, so the folder is created under the working directory;
  // moving that into the temporary folder keeps the test out of the source tree.
  fs::current_path(d.path());
  {
    // Set but empty differs from unset: here a path comes back, whereas an unset variable is an
    // error.
    ScopedEnv appdata("APPDATA", "");
    auto p = manifest_path();
    ASSERT_TRUE(p);
    EXPECT_EQ(*p, fs::path("com.tamberlinsystems.zarn-vantor") / "vault" / "provider-defaults-manifest.json");
    EXPECT_TRUE(fs::is_directory(d.path() / "com.tamberlinsystems.zarn-vantor" / "vault"));
  }
  fs::current_path(cwd);
}

}  // namespace
}  // namespace zv::services::provider_defaults
