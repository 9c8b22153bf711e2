// The window's close requests against the staged safe shutdown: whatever
// closes come and however fast, the window closes only once the shutdown has
// ended, its seals the chain's last and the receipt naming the last.
#include "app/window_events.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "fakes/audit_lines.h"
#include "fakes/fake_app.h"
#include "fakes/files.h"
#include "fakes/held_workers.h"
#include "fakes/vault_clock.h"
#include "fakes/wait.h"
#include "state/audit_vault.h"

namespace zv {
namespace {

namespace av = state::audit_vault;
namespace lc = services::lifecycle;
using testing::eventually;
using testing::holds_for;

WindowEvent close_request(std::atomic<int>* reopened = nullptr) {
  WindowEvent e;
  e.kind = WindowEvent::Kind::CloseRequested;
  if (reopened) e.close_again = [reopened] { ++*reopened; };
  return e;
}

// The shutdown's own stages over the fake app, its unload held until
// `unload` is let go (a runtime that hangs on the unload request).
struct SlowShutdown {
  std::promise<void> unload;
  std::shared_future<void> unloaded = unload.get_future().share();
  std::atomic<bool> unloading{false};

  lc::ShutdownSteps steps() {
    lc::ShutdownSteps s;
    s.unload_models = [this](lc::ShutdownClock::time_point) {
      unloading = true;
      unloaded.wait();
      return services::ai_runtime::UnloadOutcome{};
    };
    s.write_close_receipt = [](AppHandle& app) { return av::write_close_receipt(app); };
    return s;
  }
  void run(AppHandle& app, lc::ShutdownProgress& progress) {
    (void)lc::shutdown_safely(app, app.state<services::privacy_filter_sidecar::SidecarRegistry>(), progress, steps());
  }
};

void expect_shutdown_sealed_last(testing::FakeApp& f) {
  auto chain = testing::audit_lines(f.data_dir());
  ASSERT_GE(chain.size(), 2u);
  EXPECT_EQ(chain.back()["eventType"], "audit.lifecycle.shutdown_clean");
  EXPECT_EQ(chain[chain.size() - 2]["eventType"], "audit.lifecycle.local_model_skipped");
  auto receipt = av::close_receipt_path(f.app());
  ASSERT_TRUE(receipt);
  EXPECT_EQ(testing::slurp(*receipt).substr(0, 64), chain.back()["sealHash"]);
}

size_t announcements(testing::FakeApp& f) {
  size_t n = 0;
  for (const auto& [name, payload] : f.events()) {
    if (name != kShutdownStartedEvent) continue;
    EXPECT_TRUE(payload.is_null());
    ++n;
  }
  return n;
}

TEST(WindowClose, ClosesWhileASlowShutdownRunsAreHeldUntilItHasEnded) {
  for (int closes : {2, 3}) {
    SCOPED_TRACE(std::to_string(closes) + " closes");
    lc::ShutdownProgress progress;
    CloseGate gate{.progress = &progress, .closes_within = std::chrono::milliseconds(300)};
    SlowShutdown shutdown;
    testing::FakeApp f;
    testing::VaultClock clock(testing::kMar7Noon);
    ASSERT_TRUE(av::seal(f.app(), av::AuditSealRequest{.event_type = "audit.before"}));
    std::atomic<int> reopened{0};

    WindowEvent moved;
    moved.kind = WindowEvent::Kind::Moved;
    hold_closes_until_shut_down(gate, f.app(), moved);
    EXPECT_FALSE(gate.announced.load());

    auto first = close_request(&reopened);
    hold_closes_until_shut_down(gate, f.app(), first);
    EXPECT_TRUE(first.close_prevented());
    // The page answers the announcement with the shutdown.
    std::thread page([&] { shutdown.run(f.app(), progress); });
    ASSERT_TRUE(eventually([&] { return shutdown.unloading.load(); }));
    for (int i = 1; i < closes; ++i) {
      auto later = close_request(&reopened);
      hold_closes_until_shut_down(gate, f.app(), later);
      EXPECT_TRUE(later.close_prevented()) << "close " << i + 1;
    }
    EXPECT_TRUE(holds_for([&] { return !progress.ended.load() && reopened.load() == 0; },
                          std::chrono::milliseconds(100)));
    shutdown.unload.set_value();
    page.join();

    // The page's own close, once the shutdown has ended, passes.
    auto last = close_request(&reopened);
    hold_closes_until_shut_down(gate, f.app(), last);
    EXPECT_FALSE(last.close_prevented());
    EXPECT_EQ(announcements(f), 1u);
    expect_shutdown_sealed_last(f);
    // A page that leaves the window open has it closed for it.
    EXPECT_TRUE(eventually([&] { return reopened.load() == 1; }));
    EXPECT_TRUE(gate.let_go.load());
  }
}

// A page that no longer answers never begins the shutdown: the next close
// has the core run it, and the window closes once it has ended; so too while
// commands waiting on the network hold every worker of the run time.
TEST(WindowClose, AShutdownThePageNeverBeginsIsRunByTheCoreAtTheNextClose) {
  for (bool workers_held : {false, true}) {
    SCOPED_TRACE(workers_held ? "every worker held" : "workers free");
    lc::ShutdownProgress progress;
    SlowShutdown shutdown;
    shutdown.unload.set_value();
    CloseGate gate{.progress = &progress,
                   .run_shutdown = [&](AppHandle& app) { shutdown.run(app, progress); },
                   .begins_within = std::chrono::milliseconds(100),
                   .closes_within = std::chrono::hours(1)};
    testing::FakeApp f;
    testing::VaultClock clock(testing::kMar7Noon);
    std::optional<testing::HeldWorkers> held;
    if (workers_held) {
      held.emplace(f.app().runtime());
      ASSERT_TRUE(eventually([&] { return held->started() > 0; }));
    }
    std::atomic<int> reopened{0};

    auto first = close_request(&reopened);
    hold_closes_until_shut_down(gate, f.app(), first);
    EXPECT_TRUE(first.close_prevented());
    EXPECT_TRUE(holds_for([&] { return !progress.begun.load(); }, std::chrono::milliseconds(200)))
        << "the first close leaves the shutdown to the page, which may ask first";
    auto second = close_request(&reopened);
    hold_closes_until_shut_down(gate, f.app(), second);
    EXPECT_TRUE(second.close_prevented());

    ASSERT_TRUE(eventually([&] { return reopened.load() == 1; }));
    EXPECT_TRUE(progress.ended.load());
    auto again = close_request();
    hold_closes_until_shut_down(gate, f.app(), again);
    EXPECT_FALSE(again.close_prevented());
    expect_shutdown_sealed_last(f);
    EXPECT_EQ(announcements(f), 1u);
    if (held) {
      EXPECT_EQ(held->ended(), 0) << "the held tasks were let go first";
    }
  }
}

TEST(WindowClose, RacingRequestsAreAllHeldAndAnnouncedOnce) {
  lc::ShutdownProgress progress;
  CloseGate gate{.progress = &progress};
  testing::FakeApp app;
  std::atomic<int> held{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      auto e = close_request();
      hold_closes_until_shut_down(gate, app.app(), e);
      if (e.close_prevented()) held++;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(held.load(), 8);
  EXPECT_EQ(announcements(app), 1u);
}

}  // namespace
}  // namespace zv
