#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

#include "fakes/fake_app.h"
#include "fakes/held_workers.h"
#include "fakes/wait.h"
#include "commands/dispatcher.h"

namespace zv {
namespace {

using testing::FakeApp;

TEST(CommandTable, HoldsEveryNameOnceWithItsKind) {
  // The areas' registrations are the table: each name is bound once, with the
  // kind it runs as, and a name bound twice stops the registration.
  Dispatcher d;
  ASSERT_NO_THROW(register_all_commands(d));
  auto commands = d.commands();
  std::set<std::string> names;
  for (const auto& c : commands) {
    EXPECT_TRUE(names.insert(c.name).second) << "duplicate " << c.name;
    EXPECT_TRUE(d.is_bound(c.name)) << c.name;
  }
  EXPECT_EQ(names.size(), 96u);
}

TEST(CommandTable, EveryNameIsBound) {
  Dispatcher d;
  register_all_commands(d);
  Dispatcher again;
  register_all_commands(again);
  auto commands = d.commands();
  ASSERT_FALSE(commands.empty());
  for (const auto& c : commands) {
    EXPECT_TRUE(again.is_bound(c.name)) << c.name;
    // Binding a name a second time is refused, whichever kind it asks for.
    EXPECT_THROW(again.bind_sync(c.name, [](CommandContext&) -> CmdResult { return Json(); }), std::logic_error)
        << c.name;
    EXPECT_THROW(again.bind_async(c.name, [](CommandContext&) -> CmdResult { return Json(); }), std::logic_error)
        << c.name;
  }
}

TEST(Dispatcher, KindDecidesWhereTheHandlerRuns) {
  // A synchronous command replies on the caller's thread before invoke
  // returns; an asynchronous one replies later from a worker (held here until
  // the caller has seen invoke return without a reply).
  FakeApp f;
  Dispatcher d;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::thread::id handler_thread;
  d.bind_sync("sync_probe", [&](CommandContext&) -> CmdResult {
    handler_thread = std::this_thread::get_id();
    return Json("done");
  });
  d.bind_async("async_probe", [&](CommandContext&) -> CmdResult {
    released.wait_for(std::chrono::seconds(60));  // bounded, should a fault run it on the caller
    handler_thread = std::this_thread::get_id();
    return Json("done");
  });
  struct Case {
    std::string name;
    CommandKind kind;
    bool on_caller;
  } cases[] = {{"sync_probe", CommandKind::Sync, true}, {"async_probe", CommandKind::Async, false}};
  auto commands = d.commands();
  ASSERT_EQ(commands.size(), std::size(cases));
  for (const auto& c : cases) {
    auto listed = std::find_if(commands.begin(), commands.end(), [&](const CommandName& n) { return n.name == c.name; });
    ASSERT_NE(listed, commands.end()) << c.name;
    EXPECT_EQ(listed->kind, c.kind) << c.name;

    std::mutex mu;
    std::condition_variable cv;
    std::optional<Json> reply;
    ASSERT_TRUE(d.invoke(f.app(), c.name, Json::object(), [&](bool ok, Json value) {
      std::lock_guard lock(mu);
      reply = ok ? std::move(value) : Json("failed");
      cv.notify_all();
    }));
    std::unique_lock lock(mu);
    EXPECT_EQ(reply.has_value(), c.on_caller) << c.name;
    if (!c.on_caller) release.set_value();
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return reply.has_value(); })) << c.name;
    EXPECT_EQ(*reply, Json("done")) << c.name;
    EXPECT_EQ(handler_thread == std::this_thread::get_id(), c.on_caller) << c.name;
  }
}

// A command on the close lane (the shutdown) answers while every worker is
// held and more calls wait for one: it is queued behind none of them.
TEST(Dispatcher, ACloseLaneCommandRunsWhileEveryWorkerIsHeld) {
  FakeApp f;
  Dispatcher d;
  d.bind_async_on_close_lane("close_probe", [](CommandContext&) -> CmdResult { return Json("done"); });
  ASSERT_EQ(d.commands().size(), 1u);
  EXPECT_EQ(d.commands()[0].kind, CommandKind::Async);

  testing::HeldWorkers held(f.app().runtime());
  ASSERT_TRUE(testing::eventually([&] { return held.started() > 0; }));
  std::promise<Json> answer;
  auto answered = answer.get_future();
  ASSERT_TRUE(d.invoke(f.app(), "close_probe", Json::object(), [&](bool ok, Json value) {
    answer.set_value(ok ? std::move(value) : Json("failed"));
  }));
  ASSERT_EQ(answered.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(answered.get(), Json("done"));
  EXPECT_EQ(held.ended(), 0) << "the held calls were let go first";
}

// An admitted command takes its place as its call arrives, in the calls'
// order, even while every worker is held: its admission runs on the calling
// thread, answers a refusal at once, and hands the task it admits the call's
// own arguments to run once a worker is free.
TEST(Dispatcher, AnAdmittedCommandTakesItsPlaceAsItsCallArrives) {
  FakeApp f;
  Dispatcher d;
  std::vector<std::string> admitted;
  d.bind_async_admitted("admit_probe", [&](CommandContext& ctx) -> std::expected<Handler, Json> {
    ZV_TRY(id, ctx.args.string("id"));
    if (id == "refused") return std::unexpected(Json("not now"));
    admitted.push_back(id);
    return [id](CommandContext& run) -> CmdResult {
      ZV_TRY(again, run.args.string("id"));
      return Json(id + "/" + again);
    };
  });
  ASSERT_EQ(d.commands().size(), 1u);
  EXPECT_EQ(d.commands()[0].kind, CommandKind::Async);

  std::optional<testing::HeldWorkers> held(std::in_place, f.app().runtime());
  ASSERT_TRUE(testing::eventually([&] { return held->started() > 0; }));
  std::mutex mu;
  std::vector<Json> answers;
  auto call = [&](const char* id) {
    return d.invoke(f.app(), "admit_probe", Json{{"id", id}}, [&](bool ok, Json value) {
      std::lock_guard lock(mu);
      answers.push_back(ok ? std::move(value) : Json{{"refused", value}});
    });
  };
  ASSERT_TRUE(call("first"));
  ASSERT_TRUE(call("refused"));
  ASSERT_TRUE(call("second"));
  EXPECT_EQ(admitted, (std::vector<std::string>{"first", "second"}));
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(answers, (std::vector<Json>{Json{{"refused", "not now"}}})) << "only the refusal answered so far";
  }
  held.reset();
  ASSERT_TRUE(testing::eventually([&] {
    std::lock_guard lock(mu);
    return answers.size() == 3;
  }, std::chrono::seconds(60)));
  std::lock_guard lock(mu);
  EXPECT_EQ(std::set<Json>(answers.begin() + 1, answers.end()), (std::set<Json>{Json("first/first"), Json("second/second")}));
}

TEST(Dispatcher, UnknownNamesAreNotFound) {
  FakeApp f;
  for (std::string name : {"Run_Self_Healing", "get_shell_status ", ""}) {
    auto r = f.call(name);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), Json("Command " + name + " not found"));
  }
}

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
  bool ok = true;
  ASSERT_TRUE(d.invoke(f.app(), "open_url_in_browser", Json(), [&](bool o, Json v) { ok = o, reply = v; }, true));
  EXPECT_FALSE(ok);
  EXPECT_EQ(reply, Json("invalid args `url` for command `open_url_in_browser`: command open_url_in_browser expected a "
                        "value for key url but the IPC call used a bytes payload"));
}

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
  // Which links pass is browser_link_test's table; here, the command's answer.
  const std::string https = "only_https_urls_allowed";
  const std::pair<std::string, std::string> cases[] = {
      {"http://example.org", https},
      {" https://example.org", https},
      {"https:/x", https},
      {"", https},
      {"https://example.org/\x7f", https},
      // Refused by the rule, never handed to an opener that would fail on it.
      {"https://example.org/" + std::string((10u << 20) - 20, 'a'), "url_too_long:10485760 bytes, at most 32768"},
  };
  for (const auto& [url, error] : cases) {
    auto r = f.call("open_url_in_browser", Json{{"url", url}});
    ASSERT_FALSE(r.has_value()) << url.substr(0, 40);
    EXPECT_EQ(r.error(), Json(error)) << url.substr(0, 40);
  }
}

TEST(Dispatcher, AsyncCallsEachGetTheirOwnReply) {
  // A private dispatcher, so the handler is one that echoes its argument.
  FakeApp f;
  Dispatcher d;
  d.bind_async("privacy_filter_scrub", [](CommandContext& ctx) -> CmdResult {
    ZV_TRY(v, ctx.args.string("request"));
    return Json(v + "!");
  });
  auto a = invoke_and_wait(d, f.app(), "privacy_filter_scrub", Json{{"request", "a"}});
  auto b = invoke_and_wait(d, f.app(), "privacy_filter_scrub", Json{{"request", "b"}});
  EXPECT_EQ(*a, Json("a!"));
  EXPECT_EQ(*b, Json("b!"));
}

}  // namespace
}  // namespace zv
