#include "shell/heap_trim.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <limits>
#include <utility>
#include <vector>

namespace zv::shell {
namespace {

TEST(TrimTally, ATrimIsDueOnceTheMessagesSinceTheLastAddUp) {
  struct Case {
    const char* what;
    std::vector<size_t> sizes;
    std::vector<bool> due;
  };
  const size_t k = kTrimAfterBytes;
  const Case cases[] = {
      {"one large message", {k}, {true}},
      {"small ones adding up", {k / 4, k / 4, k / 4, k / 4}, {false, false, false, true}},
      {"just short of it", {k / 2, k / 2 - 1}, {false, false}},
      {"no size overflows the count", {std::numeric_limits<size_t>::max(), 1}, {true, true}},
      {"empty messages", {0, 0}, {false, false}},
  };
  for (const auto& c : cases) {
    TrimTally tally;
    for (size_t i = 0; i < c.sizes.size(); ++i) EXPECT_EQ(tally.add(c.sizes[i]), c.due[i]) << c.what << " #" << i;
  }
}

TEST(TrimTally, CountsAgainAfterATrim) {
  TrimTally tally;
  EXPECT_TRUE(tally.add(kTrimAfterBytes));
  // Still due until the trim has run: messages meanwhile share it.
  EXPECT_TRUE(tally.add(1));
  tally.trimmed();
  EXPECT_FALSE(tally.add(kTrimAfterBytes - 1));
  EXPECT_TRUE(tally.add(1));
}

// After a burst the page is trimmed at once, and let go of its caches twice
// once all is quiet: never while its messages or the user's input keep
// coming, as during a stream, and not again for a while.
TEST(HeapTrim, ThePageLetsGoOfItsCachesOnlyOnceAllIsQuiet) {
  std::vector<std::pair<PageTrim, gint64>> asked;
  set_page_trim([&](PageTrim how) { asked.emplace_back(how, g_get_monotonic_time()); });
  auto run_until = [](auto done, gint64 deadline) {
    while (!done() && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, FALSE), g_usleep(1000);
    return done();
  };
  const gint64 start = g_get_monotonic_time();
  trim_heap_soon();
  // A stream: messages every 100 ms for three seconds.
  std::vector<gint64> activity;
  for (gint64 next = start; g_get_monotonic_time() < start + 3'000'000; next += 100'000) {
    run_until([&] { return g_get_monotonic_time() >= next; }, next + 1'000'000);
    activity.push_back(g_get_monotonic_time());
    note_activity();
  }
  auto releases = [&] {
    size_t n = 0;
    for (const auto& a : asked) n += a.first == PageTrim::kLetGoOfCaches;
    return n;
  };
  ASSERT_TRUE(run_until([&] { return releases() == 2; }, g_get_monotonic_time() + 20'000'000));
  // More activity right after the pair brings no release for a while.
  activity.push_back(g_get_monotonic_time());
  note_activity();
  run_until([] { return false; }, g_get_monotonic_time() + (kQuietBeforeReleaseMs + 1000) * gint64{1000});
  EXPECT_EQ(releases(), 2u);
  set_page_trim(nullptr);

  EXPECT_TRUE(std::any_of(asked.begin(), asked.end(), [](const auto& a) { return a.first == PageTrim::kHeap; }))
      << "the trim right after the burst";
  for (const auto& [how, at] : asked) {
    if (how != PageTrim::kLetGoOfCaches) continue;
    gint64 last = 0;
    for (gint64 a : activity)
      if (a <= at) last = a;
    // The rule itself: a test held up for that long meanwhile was quiet too.
    EXPECT_GE(at - last, gint64{kQuietBeforeReleaseMs} * 1000) << "let go while the page was busy";
  }
}

// The page's small, regular messages (a status check every few seconds) do
// not keep the release away once a burst is over.
TEST(HeapTrim, SmallRegularMessagesDoNotHoldOffTheRelease) {
  std::vector<gint64> released;
  set_page_trim([&](PageTrim how) {
    if (how == PageTrim::kLetGoOfCaches) released.push_back(g_get_monotonic_time());
  });
  auto pump_until = [](auto done, gint64 deadline) {
    // A small message every 300 ms all along.
    gint64 next = g_get_monotonic_time();
    while (!done() && g_get_monotonic_time() < deadline) {
      if (g_get_monotonic_time() >= next) trim_heap_after(kBusyMessageBytes - 1), next += 300'000;
      g_main_context_iteration(nullptr, FALSE), g_usleep(1000);
    }
    return done();
  };
  // Read before the burst's end is noted: the quiet is counted from inside
  // that call, so a clock read after it could stand a little later.
  const gint64 burst = g_get_monotonic_time();
  trim_heap_after(kBusyMessageBytes);  // the end of a burst
  // An earlier pair in this process may hold the next one back for up to 15 s.
  ASSERT_TRUE(pump_until([&] { return released.size() == 2; }, burst + 25'000'000))
      << "the small messages kept the release away";
  EXPECT_GE(released[0] - burst, gint64{kQuietBeforeReleaseMs} * 1000);
  set_page_trim(nullptr);
}

}  // namespace
}  // namespace zv::shell
