#include "app/window_events.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "fakes/fake_app.h"

namespace zv {
namespace {

WindowEvent close_request() {
  WindowEvent e;
  e.kind = WindowEvent::Kind::CloseRequested;
  return e;
}

TEST(WindowClose, FirstRequestIsHeldAndAnnouncedOnceLaterOnesPass) {
  testing::FakeApp app;
  std::atomic<bool> flag{false};

  WindowEvent moved;
  moved.kind = WindowEvent::Kind::Moved;
  hold_first_close(flag, app.app(), moved);
  EXPECT_FALSE(flag.load());

  auto first = close_request();
  hold_first_close(flag, app.app(), first);
  EXPECT_TRUE(first.close_prevented());
  for (int i = 0; i < 3; ++i) {
    auto later = close_request();
    hold_first_close(flag, app.app(), later);
    EXPECT_FALSE(later.close_prevented());
  }
  auto events = app.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "zarn://shutdown-started");
  EXPECT_TRUE(events[0].second.is_null());
}

TEST(WindowClose, RacingRequestsHoldBackExactlyOne) {
  testing::FakeApp app;
  std::atomic<bool> flag{false};
  std::atomic<int> held{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      auto e = close_request();
      hold_first_close(flag, app.app(), e);
      if (e.close_prevented()) held++;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(held.load(), 1);
  EXPECT_EQ(app.events().size(), 1u);
}

}  // namespace
}  // namespace zv
