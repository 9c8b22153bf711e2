// The runtime watch: checks on its own pace and tells the interface only of a
// change; the command starts and stops it.
#include <gtest/gtest.h>

#include <atomic>

#include "fakes/fake_app.h"
#include "fakes/fake_runtime.h"
#include "fakes/wait.h"
#include "services/ai_runtime/watch.h"

namespace zv::services::ai_runtime {
namespace {

using testing::eventually;
using testing::FakeApp;
using testing::FakeRuntimeServer;
using testing::Script;

// Each event told: the check's kind (and reason), then the installed names.
std::vector<std::string> told_kinds(FakeApp& f) {
  std::vector<std::string> kinds;
  for (const auto& [name, payload] : f.events()) {
    EXPECT_EQ(name, kRuntimeStatusEvent);
    std::string told = payload.value("kind", "") + (payload.contains("reason") ? "/" + payload.value("reason", "") : "");
    if (payload.contains("models")) {
      told += " [";
      for (const auto& m : payload["models"]) told += m.get<std::string>() + (&m == &payload["models"].back() ? "" : ",");
      told += "]";
    }
    kinds.push_back(told);
  }
  return kinds;
}

std::string listing(std::initializer_list<const char*> names) {
  std::string body = R"({"models":[)";
  for (const char* n : names) body += std::string(body.back() == '[' ? "" : ",") + R"({"name":")" + n + R"("})";
  return body + "]}";
}

TEST(RuntimeWatch, TellsEachChangeOnceAndNothingElse) {
  // What the runtime answers at each step (loaded, installed), and what the
  // watch says of it. From one step to the next one answer changes, so that a
  // check reading the two across the change sees one step or the other.
  struct Step {
    Script loaded;
    std::string installed;
    const char* told;
  };
  const std::vector<Step> steps = {
      {Script::http(200, listing({"m1"})), listing({"m1"}), nullptr},  // as told at the start
      {Script::http(200, listing({})), listing({"m1"}), "not_loaded [m1]"},
      {Script::http(200, listing({"m2"})), listing({"m1"}), "mismatch [m1]"},
      // A model installed, or removed, with nothing else changed.
      {Script::http(200, listing({"m2"})), listing({"m1", "m2"}), "mismatch [m1,m2]"},
      {Script::http(200, listing({"m2"})), listing({"m1", "m2", "m4"}), "mismatch [m1,m2,m4]"},
      {Script::http(200, listing({"m2"})), listing({"m1", "m4"}), "mismatch [m1,m4]"},
      {Script::http(500, "boom"), listing({"m1", "m4"}), "probe_failed/ollama_invalid_response"},
      {Script::http(200, listing({"m1"})), listing({"m1", "m4"}), "match [m1,m4]"},
  };
  std::atomic<size_t> step{0};
  FakeRuntimeServer runtime([&](const testing::RecordedRequest& r) {
    const Step& now = steps[step.load()];
    return r.path == "/api/ps" ? now.loaded : Script::http(200, now.installed);
  });
  FakeApp f;
  const Endpoint ep{runtime.port()};
  RuntimeWatch watch({std::chrono::milliseconds(5), std::chrono::milliseconds(5)}, ep);
  watch.follow(f.app(), "m1", runtime_sight("m1", ep));

  std::vector<std::string> expected;
  for (size_t i = 0; i < steps.size(); ++i) {
    step = i;
    if (steps[i].told) expected.push_back(steps[i].told);
    ASSERT_TRUE(eventually([&] { return told_kinds(f).size() == expected.size(); })) << i;
    // Checks go on with the same answer: nothing more is told.
    const size_t asked = runtime.requests().size();
    ASSERT_TRUE(runtime.wait_for_requests(asked + 4)) << i;
    EXPECT_EQ(told_kinds(f), expected) << i;
  }

  // Followed anew, a change is counted from what was told then.
  watch.stop();
  EXPECT_FALSE(watch.following());
  watch.follow(f.app(), "m1", to_json(VerifyOutcome{VerifyOutcome::Kind::NotLoaded, "", "m1", ""}));
  expected.push_back("match [m1,m4]");
  ASSERT_TRUE(eventually([&] { return told_kinds(f).size() == expected.size(); }));
  EXPECT_EQ(told_kinds(f), expected);
  watch.shutdown();
  EXPECT_FALSE(watch.following());
}

// Every 4 s while the runtime answers, every 8 s while it does not: each
// pace is the one of what the watch last saw.
TEST(RuntimeWatch, ChecksAtThePaceOfWhatItLastSaw) {
  using std::chrono::milliseconds;
  EXPECT_EQ(WatchPace{}.up, milliseconds(4000));
  EXPECT_EQ(WatchPace{}.down, milliseconds(8000));

  // One pace of each pair is far beyond the test: only the other can bring
  // the checks that are waited for.
  const milliseconds quick(5), never(std::chrono::hours(1));
  struct Case {
    const char* name;
    Script reply;
    WatchPace pace;
  };
  const Case cases[] = {
      {"up", Script::http(200, R"({"models":[{"name":"m1"}]})"), {quick, never}},
      {"down", Script::http(500, "boom"), {never, quick}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRuntimeServer runtime([&](const testing::RecordedRequest&) { return c.reply; });
    FakeApp f;
    const Endpoint ep{runtime.port()};
    const Json told = runtime_sight("m1", ep);
    ASSERT_EQ(told.value("kind", "") == "probe_failed", c.pace.up == never);
    RuntimeWatch watch(c.pace, ep);
    const size_t asked = runtime.requests().size();
    watch.follow(f.app(), "m1", told);
    EXPECT_TRUE(runtime.wait_for_requests(asked + 3));
    watch.shutdown();
    EXPECT_TRUE(f.events().empty());
  }
}

TEST(RuntimeWatch, AShutdownEndsTheCheckUnderWayAtOnce) {
  // The runtime takes the check and answers a byte now and then; the check
  // would have a minute to run.
  FakeRuntimeServer runtime([](const testing::RecordedRequest&) {
    return Script().drip("HTTP/1.1 200 OK\r\n\r\n" + std::string(60000, ' ') + R"({"models":[]})", 1, 100);
  });
  FakeApp f;
  Endpoint ep{runtime.port()};
  ep.limits.list = {60000, 60000};
  RuntimeWatch watch({std::chrono::milliseconds(5), std::chrono::milliseconds(5)}, ep);
  watch.follow(f.app(), "m1", to_json(VerifyOutcome{VerifyOutcome::Kind::Match, "m1", "", ""}));
  ASSERT_TRUE(runtime.wait_for_requests(1));
  const auto start = std::chrono::steady_clock::now();
  watch.shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(f.events().empty());
}

TEST(RuntimeWatch, TheCheckCommandStartsAndStopsIt) {
  FakeApp f;
  auto& watch = f.app().state<RuntimeWatch>();
  struct Case {
    Json args;
    bool ok;
    bool following;
  };
  const std::vector<Case> cases = {
      {{{"intendedModel", "m1"}}, true, false},
      {{{"intendedModel", "m1"}, {"watch", true}}, true, true},
      {{{"intendedModel", "m1"}}, true, true},  // a turn's own check leaves it be
      {{{"intendedModel", "m1"}, {"watch", "yes"}}, false, true},
      {{{"intendedModel", "m1"}, {"watch", false}}, true, false},
  };
  for (const auto& c : cases) {
    auto answer = f.call("verify_local_model_loaded", c.args);
    EXPECT_EQ(answer.has_value(), c.ok) << c.args;
    if (!answer) {
      EXPECT_NE(dump_compact(answer.error()).find("watch"), std::string::npos) << answer.error();
    }
    EXPECT_EQ(watch.following(), c.following) << c.args;
  }
}

}  // namespace
}  // namespace zv::services::ai_runtime
