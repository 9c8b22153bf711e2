/*
 * Runs the app's shutdown against a fake app, a fake sidecar process and a fake model runtime over
 * HTTP, and checks what each shutdown leaves behind. Every test goes through run(), which calls
 * shutdown_safely twice on one progress flag and hands back the first outcome with the number of
 * close receipts written. The stage events then come back through stages() and the sealed audit
 * records through chain(), both read from the same FakeApp, so a scenario needs a FakeApp of its
 * own. Expected stage lists are exact and ordered: a missing, extra or reordered stage fails the
 * test.
 */
#include "services/lifecycle/safe_shutdown.h"

#include <gtest/gtest.h>

#include "fakes/audit_lines.h"
#include "fakes/fake_app.h"
#include "fakes/fake_runtime.h"
#include "fakes/fake_sidecar_process.h"
#include "fakes/readable_payload.h"
#include "state/audit_vault.h"

namespace zv {
namespace {

using testing::ChildBehaviour;
using testing::FakeApp;
namespace lc = services::lifecycle;
namespace sc = services::privacy_filter_sidecar;

// The same stages with short pauses, for a child whose waits run out.
sc::StopTimings fast() {
  // The pauses before poll add up to 820 ms, so a child that lets them run out costs a case under
  // a second of waiting.
  sc::StopTimings t;
  t.request_timeout = std::chrono::milliseconds(200);
  t.clean_wait = std::chrono::milliseconds(300);
  t.kill_wait = std::chrono::milliseconds(200);
  t.before_final_wait = std::chrono::milliseconds(20);
  t.final_wait = std::chrono::milliseconds(100);
  t.poll = std::chrono::milliseconds(10);
  return t;
}

// For a child that ends of itself: its end is waited for as long as a
// loaded machine may take to bring it, and no longer.
sc::StopTimings patient() {
  // Only the clean wait differs from fast(). These children are expected to report "2-await-clean
  // ok", and with 300 ms a slow machine could turn that into a timeout and a kill.
  sc::StopTimings t = fast();
  t.clean_wait = std::chrono::seconds(60);
  return t;
}

// Flattens the emitted events to "stage status" strings in order, such as "1-cooperative ok", so
// that a whole run compares as one vector.
std::vector<std::string> stages(FakeApp& f) {
  std::vector<std::string> out;
  for (const auto& [name, payload] : f.events()) {
    EXPECT_EQ(name, "zarn://shutdown-stage");
    // Rebuilt from the two known keys and compared as text, so a field added to the event payload
    // fails here even though the returned strings would look the same.
    Json expected = Json::object();
    expected["stage"] = payload["stage"];
    expected["status"] = payload["status"];
    EXPECT_EQ(payload.dump(), expected.dump());
    out.push_back(payload["stage"].get<std::string>() + " " + payload["status"].get<std::string>());
  }
  return out;
}

// The tests index the result by position: record 0 tells of the model unload, record 1 of how the
// shutdown ended.
std::vector<Json> chain(FakeApp& f) { return testing::audit_lines(f.data_dir()); }

// The outcome is that of the first shutdown call, while receipts counts the writes of both calls
// made in run().
struct Stopped {
  lc::AppShutdownOutcome outcome;
  int receipts = 0;
};

// An empty unload function is a case of its own: the unload stage still starts, then reports
// "skipped". Timings reach only the sidecar stop; the budget goes to shutdown_safely itself.
Stopped run(FakeApp& f, std::function<services::ai_runtime::UnloadOutcome(lc::ShutdownClock::time_point)> unload = {},
            sc::StopTimings timings = fast(), lc::ShutdownBudget budget = {}) {
  // The receipt lambda below captures nothing and can reach this counter because it has static
  // storage. The value outlives the call, hence the reset on the next line. Being thread_local, it
  // counts only receipts written on the thread that called run().
  static thread_local int receipts;
  receipts = 0;
  lc::ShutdownProgress once;
  lc::ShutdownSteps steps;
  steps.unload_models = std::move(unload);
  // The timings are copied into the lambda, while the deadline is supplied by shutdown_safely at
  // the time of the call.
  steps.stop_sidecar = [timings](sc::SidecarRegistry& r, AppHandle* app, lc::ShutdownClock::time_point until) {
    return sc::shutdown(r, app, timings, until);
  };
  steps.budget = budget;
  steps.write_close_receipt = [](AppHandle&) -> Status {
    ++receipts;
    return {};
  };
  auto outcome = lc::shutdown_safely(f.app(), f.app().state<sc::SidecarRegistry>(), once, steps);
  // A second run on the same flag does nothing.
  size_t events = f.events().size();
  // The repeat reports Clean whatever the first call returned, even after Leaked, so its result
  // says nothing about the sidecar. The event count taken just before shows that it emits no
  // stages either.
  EXPECT_EQ(lc::shutdown_safely(f.app(), f.app().state<sc::SidecarRegistry>(), once, steps),
            lc::AppShutdownOutcome::Clean);
  EXPECT_EQ(f.events().size(), events);
  // Read after the second call, so a count of 1 also proves that the repeat wrote no second
  // receipt.
  return {outcome, receipts};
}

TEST(SafeShutdown, SidecarScenarios) {
  // No case here passes an unload function, so this pair opens every expected list, and with()
  // appends the sidecar stages to a copy of it.
  const std::vector<std::string> unload = {"0-ollama-unload starting", "0-ollama-unload skipped"};
  auto with = [&](std::vector<std::string> more) {
    auto all = unload;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  // A row pairs a child's behaviour with its full trace. For IgnoresRequest the request is sent,
  // the clean wait times out, one kill succeeds and the outcome is Forced. Where waiting on the
  // child fails, the list stops at a "starting" entry with no closing status. SurvivesKill still
  // counts one kill although a tree-kill stage follows the forced one.
  struct Case {
    // Empty means no sidecar is registered; then no sidecar stage is expected and the outcome is
    // Clean.
    std::optional<ChildBehaviour> child;
    std::vector<std::string> stages;
    lc::AppShutdownOutcome outcome;
    std::string sealed;
    // The tier does not simply follow the use of force: a successful forced kill stays "low", a
    // cascade error is "medium" and only a leaked child is "high".
    std::string risk;
    int kills;
  } cases[] = {
      {std::nullopt, unload, lc::AppShutdownOutcome::Clean, "audit.lifecycle.shutdown_clean", "low", 0},
      {ChildBehaviour::ExitsOnRequest,
       with({"1-cooperative starting", "1-cooperative ok", "2-await-clean starting", "2-await-clean ok"}),
       lc::AppShutdownOutcome::Clean, "audit.lifecycle.shutdown_clean", "low", 0},
      {ChildBehaviour::AlreadyExited,
       with({"1-cooperative starting", "1-cooperative ok", "2-await-clean starting", "2-await-clean ok"}),
       lc::AppShutdownOutcome::Clean, "audit.lifecycle.shutdown_clean", "low", 0},
      {ChildBehaviour::IgnoresRequest,
       with({"1-cooperative starting", "1-cooperative ok", "2-await-clean starting", "2-await-clean timeout",
             "3-forced-kill starting", "3-forced-kill ok"}),
       lc::AppShutdownOutcome::Forced, "audit.lifecycle.shutdown_forced", "low", 1},
      {ChildBehaviour::SurvivesKill,
       with({"1-cooperative starting", "1-cooperative ok", "2-await-clean starting", "2-await-clean timeout",
             "3-forced-kill starting", "3-forced-kill timeout", "4-tree-kill starting", "4-tree-kill timeout"}),
       lc::AppShutdownOutcome::Leaked, "audit.lifecycle.shutdown_leaked", "high", 1},
      {ChildBehaviour::TryWaitFails,
       with({"1-cooperative starting", "1-cooperative ok", "2-await-clean starting"}),
       lc::AppShutdownOutcome::CascadeError, "audit.lifecycle.shutdown_cascade_error", "medium", 0},
      {ChildBehaviour::TryWaitFailsAfterKill,
       with({"1-cooperative starting", "1-cooperative ok", "2-await-clean starting", "2-await-clean timeout",
             "3-forced-kill starting"}),
       lc::AppShutdownOutcome::CascadeError, "audit.lifecycle.shutdown_cascade_error", "medium", 1},
  };
  for (const auto& c : cases) {
    FakeApp f;
    // Shared with the fake process, because shutdown takes that object out of the registry and
    // destroys it, and the log must still be readable afterwards.
    auto log = std::make_shared<testing::FakeChildLog>();
    auto& registry = f.app().state<sc::SidecarRegistry>();
    if (c.child) registry.process = std::make_unique<testing::FakeSidecarProcess>(*c.child, log);
    // Comparing an empty optional with a value gives false, so the case without a child uses
    // fast().
    const bool ends_of_itself = c.child == ChildBehaviour::ExitsOnRequest || c.child == ChildBehaviour::AlreadyExited;
    Stopped r = run(f, {}, ends_of_itself ? patient() : fast());
    // The kill count tells the two cascade-error cases apart, as they seal the same event.
    std::string label = c.sealed + " " + std::to_string(c.kills);
    EXPECT_EQ(r.outcome, c.outcome) << label;
    EXPECT_EQ(stages(f), c.stages) << label;
    EXPECT_EQ(log->kills.load(), c.kills) << label;
    EXPECT_EQ(r.receipts, 1) << label;
    EXPECT_EQ(registry.process, nullptr) << label;
    if (c.child) {
      EXPECT_TRUE(log->dropped) << "the taken child is released: " << label;
      // A child that has already exited is left out, so nothing is claimed about whether it was
      // sent a request.
      if (*c.child != ChildBehaviour::AlreadyExited) {
        std::lock_guard lock(log->mu);
        ASSERT_EQ(log->requests.size(), 1u) << label;
        EXPECT_EQ(log->requests[0], Json::parse(R"({"type":"shutdown"})"));
      }
    }
    auto sealed = chain(f);
    // Fatal on purpose, since the indexing below needs both records. It ends the whole test, so
    // later cases do not run.
    ASSERT_EQ(sealed.size(), 2u) << label;
    EXPECT_EQ(sealed[0]["eventType"], "audit.lifecycle.local_model_skipped");
    EXPECT_EQ(sealed[0]["riskTier"], "low");
    // Written out rather than computed with hash_text, so a change in the hashing itself shows
    // here instead of moving both sides together.
    EXPECT_EQ(sealed[0]["payloadHash"], "8042de4fbbf3ba7519d1e36b3fad5b2b91e6bba866ed770d7258b25eb76b3448");
    EXPECT_EQ(testing::readable_payload(f.data_dir(), sealed[0]),
              Json::parse(R"({"attempted_count":0,"failed_count":0,"per_model":[],"unloaded_count":0})"));
    EXPECT_EQ(sealed[1]["eventType"], c.sealed) << label;
    EXPECT_EQ(sealed[1]["riskTier"], c.risk) << label;
    // The closing record hashes its own event name as plain text, not a JSON payload.
    EXPECT_EQ(sealed[1]["payloadHash"], state::audit_vault::hash_text(c.sealed));
    EXPECT_EQ(sealed[1]["approved"], true);
  }
}

TEST(SafeShutdown, UnloadStageAgainstFakeRuntime) {
  testing::FakeRuntimeServer runtime([](const testing::RecordedRequest& req) {
    if (req.path == "/api/ps") return testing::Script::http(200, R"({"models":[{"name":"a:1"},{"name":"b:2"}]})");
    // Matches the exact bytes of the request body, so a space after the colon would make a:1 look
    // like the other model and be answered as not done.
    bool first = req.body.find("\"model\":\"a:1\"") != std::string::npos;
    return testing::Script::http(200, first ? R"({"done":true})" : R"({"done":false})");
  });
  FakeApp f;
  auto port = runtime.port();
  Stopped r = run(f, [port](lc::ShutdownClock::time_point until) {
    return services::ai_runtime::unload_loaded_models({port}, until);
  });
  // One of two models failed to unload, yet the outcome stays Clean: the unload shows in its own
  // stage and record, not in the shutdown's result.
  EXPECT_EQ(r.outcome, lc::AppShutdownOutcome::Clean);
  EXPECT_EQ(stages(f), (std::vector<std::string>{"0-ollama-unload starting", "0-ollama-unload partial"}));
  auto sealed = chain(f);
  ASSERT_EQ(sealed.size(), 2u);
  EXPECT_EQ(sealed[0]["eventType"], "audit.lifecycle.local_model_failed");
  EXPECT_EQ(sealed[0]["riskTier"], "medium");
  // The hash is taken over this exact text, so key order and the lack of spaces matter here,
  // unlike in the parsed comparison below.
  const std::string payload =
      R"({"attempted_count":2,"failed_count":1,"per_model":[{"error":null,"model":"a:1","success":true},{"error":"not_done","model":"b:2","success":false}],"unloaded_count":1})";
  EXPECT_EQ(sealed[0]["payloadHash"], state::audit_vault::hash_text(payload));
  EXPECT_EQ(testing::readable_payload(f.data_dir(), sealed[0]), Json::parse(payload));

  // A failing unload task counts as nothing attempted.
  FakeApp g;
  (void)run(g, [](lc::ShutdownClock::time_point) -> services::ai_runtime::UnloadOutcome {
    // The exception must be contained within shutdown_safely. The stage then ends as "skipped",
    // just as when no unload function is given.
    throw std::runtime_error("boom");
  });
  EXPECT_EQ(stages(g), (std::vector<std::string>{"0-ollama-unload starting", "0-ollama-unload skipped"}));
  EXPECT_EQ(chain(g)[0]["eventType"], "audit.lifecycle.local_model_skipped");
}

TEST(SafeShutdown, ARuntimeThatRunsOutOfTimeIsToldAsTimedOut) {
  // A byte at a time: each read is prompt, the listing never ends by itself.
  const std::string ps = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(3000, ' ') + R"({"models":[]})";
  // The padding is legal JSON whitespace, so the reply would succeed if waited out; only a limit
  // on the whole exchange can end it. The handler refers to ps, which therefore has to be declared
  // before the server.
  testing::FakeRuntimeServer listing_drips([&](const testing::RecordedRequest&) { return testing::Script().drip(ps, 1, 10); });
  testing::FakeRuntimeServer unload_drips([&](const testing::RecordedRequest& req) {
    if (req.path == "/api/ps") return testing::Script::http(200, R"({"models":[{"name":"a:1"}]})");
    return testing::Script().drip("HTTP/1.1 200 OK\r\n\r\n" + std::string(3000, ' ') + R"({"done":true})", 1, 10);
  });
  // Time can run out at two points. During the listing no model is known yet, so nothing counts as
  // attempted; during the unload a:1 is recorded with its transport error. Both carry the reason
  // "timeout" and are sealed as failed, not skipped.
  struct Case {
    testing::FakeRuntimeServer& runtime;
    std::string payload;
  } cases[] = {
      {listing_drips, R"({"attempted_count":0,"failed_count":0,"per_model":[],"reason":"timeout","unloaded_count":0})"},
      {unload_drips,
       R"({"attempted_count":1,"failed_count":1,"per_model":[{"error":"transport_error: Timeout","model":"a:1","success":false}],"reason":"timeout","unloaded_count":0})"},
  };
  for (auto& c : cases) {
    FakeApp f;
    services::ai_runtime::Endpoint ep{c.runtime.port()};
    // Kept far below the time the dripped reply needs, so the call is cut off.
    ep.limits.unload_all_ms = 600;
    Stopped r = run(f, [ep](lc::ShutdownClock::time_point until) {
      return services::ai_runtime::unload_loaded_models(ep, until);
    });
    EXPECT_EQ(r.outcome, lc::AppShutdownOutcome::Clean) << c.payload;
    EXPECT_EQ(stages(f), (std::vector<std::string>{"0-ollama-unload starting", "0-ollama-unload timeout"})) << c.payload;
    auto sealed = chain(f);
    ASSERT_EQ(sealed.size(), 2u) << c.payload;
    EXPECT_EQ(sealed[0]["eventType"], "audit.lifecycle.local_model_failed") << c.payload;
    EXPECT_EQ(sealed[0]["riskTier"], "medium") << c.payload;
    EXPECT_EQ(sealed[0]["payloadHash"], state::audit_vault::hash_text(c.payload)) << c.payload;
    // Readable beside the chain: which model, and that time ran out.
    EXPECT_EQ(testing::readable_payload(f.data_dir(), sealed[0]), Json::parse(c.payload));
  }
}

// A runtime that hangs on the unload and a sidecar that pays its shutdown
// request no heed, together: each would hold Quit for seconds of its own (the
// unload 5 s, the wait for a clean exit 5 s more), but their waits share the
// shutdown's one deadline, so it ends by it, the unload and the wait for the
// sidecar reported as timed out, and the sidecar is killed all the same. The
// deadline is shortened to 2 s here, the stages keep the product's own
// pauses; the bound leaves room for a loaded machine and is far below what
// the waits would add up to.
TEST(SafeShutdown, TheUnloadAndTheSidecarHangingTogetherEndByTheOneDeadline) {
  testing::FakeRuntimeServer runtime([](const testing::RecordedRequest& req) {
    if (req.path == "/api/ps") return testing::Script::http(200, R"({"models":[{"name":"a:1"}]})");
    return testing::Script().hold();
  });
  FakeApp f;
  auto log = std::make_shared<testing::FakeChildLog>();
  auto& registry = f.app().state<sc::SidecarRegistry>();
  registry.process = std::make_unique<testing::FakeSidecarProcess>(ChildBehaviour::IgnoresRequest, log);
  // Of the 2000 ms in total, 1500 are kept for the sidecar, which leaves 500 ms outside its share
  // while the runtime holds the unload open.
  lc::ShutdownBudget budget;
  budget.all_within = std::chrono::milliseconds(2000);
  budget.runs_within = std::chrono::milliseconds(200);
  budget.kept_for_sidecar = std::chrono::milliseconds(1500);

  const auto began = std::chrono::steady_clock::now();
  // Default timings instead of fast(), so a quick end can be credited to the shared deadline and
  // not to shortened pauses.
  Stopped r = run(
      f,
      [port = runtime.port()](lc::ShutdownClock::time_point until) {
        return services::ai_runtime::unload_loaded_models({port}, until);
      },
      sc::StopTimings{}, budget);
  const auto took = std::chrono::steady_clock::now() - began;
  // Seven seconds lies between the 2 s deadline and the 10 s that two separate 5 s waits would
  // take.
  EXPECT_LT(took, std::chrono::seconds(7)) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count();

  EXPECT_EQ(r.outcome, lc::AppShutdownOutcome::Forced);
  EXPECT_EQ(stages(f), (std::vector<std::string>{"0-ollama-unload starting", "0-ollama-unload timeout",
                                                 "1-cooperative starting", "1-cooperative ok", "2-await-clean starting",
                                                 "2-await-clean timeout", "3-forced-kill starting", "3-forced-kill ok"}));
  // The deadline cuts the waiting short but not the kill, which still happens exactly once.
  EXPECT_EQ(log->kills.load(), 1);
  EXPECT_EQ(registry.process, nullptr);
  EXPECT_EQ(r.receipts, 1);
  auto sealed = chain(f);
  ASSERT_EQ(sealed.size(), 2u);
  EXPECT_EQ(sealed[0]["eventType"], "audit.lifecycle.local_model_failed");
  EXPECT_EQ(testing::readable_payload(f.data_dir(), sealed[0]),
            Json::parse(R"({"attempted_count":1,"failed_count":1,"per_model":[{"error":"transport_error: Timeout","model":"a:1","success":false}],"reason":"timeout","unloaded_count":0})"));
  EXPECT_EQ(sealed[1]["eventType"], "audit.lifecycle.shutdown_forced");
}

}  // namespace
}  // namespace zv
