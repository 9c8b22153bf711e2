/*
 * Holds the command table, the registered handlers and the dispatcher to exact names, kinds,
 * replies and error texts. The table tests compare command_names() with lists written out here, so
 * a new command means a new count, and a new asynchronous one a new name as well. The other tests
 * send calls through a FakeApp, or through a Dispatcher of their own where they set the payload
 * kind or bind a handler themselves. Errors are JSON strings compared whole, so a change of
 * wording fails a test.
 */
#include <gtest/gtest.h>

#include <set>

#include "fakes/fake_app.h"
#include "lib/dispatcher.h"

namespace zv {
namespace {

using testing::FakeApp;

// Commands whose areas have not landed yet. Each area removes its names as it
// binds them; the list must end up empty. One name per line, one group per
// area, so removals from different areas merge cleanly.
const std::set<std::string> kNotYetBuilt = {
    // audit vault and interaction log
    // privacy filter
    // provider keys and defaults
    // external providers
    // document exports
    // retrieval
    // model acquisition
};

// The kind is checked in both directions for each name in the table: an asynchronous command must
// be in this set, and any other must not be.
TEST(CommandTable, HoldsEveryNameWithItsKind) {
  const std::set<std::string> async_names = {
      "abort_inference_stream", "ai_runtime_delete_model", "ai_runtime_hf_cache_scan",
      "ai_runtime_hf_delete_model", "ai_runtime_hf_pull_cancel", "ai_runtime_hf_pull_model",
      "ai_runtime_pull_model", "app_shutdown_safely", "export_audit_vault_batch_pdf",
      "export_audit_vault_pdf", "export_vault_zip", "external_chat_start", "external_search",
      "privacy_filter_injection_check", "privacy_filter_reverse_substitute", "privacy_filter_scrub",
      "privacy_filter_warmup_injection_guard", "provider_key_validate", "rag_query", "rag_reindex",
      "start_inference_stream"};
  std::set<std::string> names;
  for (const auto& c : command_names()) {
    // insert reports false for a name already seen, so a name that stands twice in the table fails
    // here and is not just merged into the count below.
    EXPECT_TRUE(names.insert(std::string(c.name)).second) << "duplicate " << c.name;
    EXPECT_EQ(c.kind == CommandKind::Async, async_names.count(std::string(c.name)) == 1) << c.name;
  }
  EXPECT_EQ(names.size(), 93u);
}

TEST(CommandTable, EveryNameIsBoundOrListedAsNotYetBuilt) {
  Dispatcher d;
  register_all_commands(d);
  for (const auto& c : command_names()) {
    std::string name(c.name);
    // Exactly one of the two must hold: a name neither bound nor listed fails, and so does a bound
    // name still listed. With the list empty, every name in the table must be bound.
    EXPECT_NE(d.is_bound(name), kNotYetBuilt.count(name) == 1) << name;
  }
}

TEST(Dispatcher, UnknownNamesAreNotFound) {
  FakeApp f;
  // Names match byte for byte: other capitals, a trailing space and the empty name are all
  // unknown, and the error repeats the name as it was sent.
  for (std::string name : {"Run_Self_Healing", "get_shell_status ", ""}) {
    auto r = f.call(name);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), Json("Command " + name + " not found"));
  }
}

// A key that is absent and a key that holds null get different errors: the first is missing, the
// second has the wrong type. Keys are case-sensitive, so "URL" does not stand in for "url", and an
// array of arguments counts as having no keys.
TEST(Dispatcher, ArgumentErrors) {
  FakeApp f;
  struct Case {
    Json args;
    std::string error;
  } cases[] = {
      {Json::object(),
       "invalid args `url` for command `open_url_in_browser`: command open_url_in_browser missing required key url"},
      {Json::parse(R"({"url":5})"),
       "invalid args `url` for command `open_url_in_browser`: invalid type: integer `5`, expected a string"},
      {Json::parse(R"({"url":null})"),
       "invalid args `url` for command `open_url_in_browser`: invalid type: null, expected a string"},
      {Json::parse(R"({"URL":"https://x.org"})"),
       "invalid args `url` for command `open_url_in_browser`: command open_url_in_browser missing required key url"},
      {Json::parse(R"([1])"),
       "invalid args `url` for command `open_url_in_browser`: command open_url_in_browser missing required key url"},
  };
  for (const auto& c : cases) {
    auto r = f.call("open_url_in_browser", c.args);
    ASSERT_FALSE(r.has_value()) << c.args.dump();
    EXPECT_EQ(r.error(), Json(c.error)) << c.args.dump();
  }
}

TEST(Dispatcher, BytesPayloadIsRefusedPerKey) {
  FakeApp f;
  Dispatcher d;
  register_all_commands(d);
  Json reply;
  // Starts as true, so a reply that never arrives fails the check below just as a successful one
  // would.
  bool ok = true;
  // The last argument marks the call as carrying a bytes payload. invoke still returns true: the
  // refusal comes through the reply callback, which must have run by the time invoke returns.
  ASSERT_TRUE(d.invoke(f.app(), "open_url_in_browser", Json(), [&](bool o, Json v) { ok = o, reply = v; }, true));
  EXPECT_FALSE(ok);
  EXPECT_EQ(reply, Json("invalid args `url` for command `open_url_in_browser`: command open_url_in_browser expected a "
                        "value for key url but the IPC call used a bytes payload"));
}

// Replies are compared as dumped text, so the order of the keys counts too. The unknown argument x
// must change nothing.
TEST(ShellCommands, FixedRecords) {
  FakeApp f;
  auto status = f.call("get_shell_status", Json::parse(R"({"x":1})"));
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->dump(),
            R"({"phase":3,"local_first":true,"feature_code_enabled":true,"auth_boundary_enabled":true,"ai_consent_version":"1.0"})");
  auto v1 = f.call("get_system_vitals", Json::parse(R"({"x":1})"));
  auto v2 = f.call("get_system_vitals");
  ASSERT_TRUE(v1 && v2);
  EXPECT_EQ(v1->dump(), v2->dump());
  EXPECT_EQ(v1->dump(),
            R"({"source":"System vitals are not implemented for this platform yet.","provider_key":"linux-provider-pending","provider_status":"unavailable","supported_readings":[],"unsupported_readings":["cpu","memory","disk","temperature","gpu","vram"],"install_hint":"Linux baseline telemetry is pending. Advanced sensors should use distro packages such as lm-sensors when the provider is added.","cpu_percent":null,"memory_total_mb":null,"memory_used_mb":null,"memory_percent":null,"disk_total_gb":null,"disk_free_gb":null,"disk_percent":null,"temperature_c":null,"warnings":["System vitals are not implemented for this platform yet."]})");
}

TEST(ShellCommands, OnlyHttpsLinksAreOpened) {
  FakeApp f;
  // The check takes the text as it stands: the scheme must be in lower case with nothing before
  // it, and a line feed is refused even after a good beginning.
  for (std::string url : {"http://example.org", "HTTPS://example.org", " https://example.org", "https:/", "",
                          "https://example.org/\nx"}) {
    auto r = f.call("open_url_in_browser", Json{{"url", url}});
    ASSERT_FALSE(r.has_value()) << url;
    EXPECT_EQ(r.error(), Json("only_https_urls_allowed")) << url;
  }
}

TEST(Dispatcher, AsyncCallsEachGetTheirOwnReply) {
  // Any asynchronous name works for this; until its handler exists we bind one
  // on a private dispatcher.
  FakeApp f;
  Dispatcher d;
  d.bind("privacy_filter_scrub", [](CommandContext& ctx) -> CmdResult {
    ZV_ARG(v, ctx.args.string("request"));
    return Json(v + "!");
  });
  // The same name is called twice with different arguments, so a reply kept from the first call
  // would show up as "a!" in the second.
  auto a = invoke_and_wait(d, f.app(), "privacy_filter_scrub", Json{{"request", "a"}});
  auto b = invoke_and_wait(d, f.app(), "privacy_filter_scrub", Json{{"request", "b"}});
  EXPECT_EQ(*a, Json("a!"));
  EXPECT_EQ(*b, Json("b!"));
}

}  // namespace
}  // namespace zv
