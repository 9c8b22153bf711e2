// What the core last saw of the runtime's loaded models: kept from the
// moment it was asked for, for as long as the caller trusts it, and never
// older than the newest answer.
#include "services/ai_runtime/last_seen.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "fakes/fake_runtime.h"
#include "fakes/wait.h"

namespace zv::services::ai_runtime {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::FakeRuntimeServer;
using testing::Script;

std::vector<std::string> names(const std::optional<std::vector<OllamaLoadedModelSummary>>& seen) {
  std::vector<std::string> out;
  if (seen)
    for (const auto& m : *seen) out.push_back(m.name);
  return out;
}

TEST(LoadedModelsSeen, KeepsTheNewestListingUntilItAgesOrAFailureFollows) {
  // Listing 0 is slow and names m0; listing 1 fails; the others name m<n>.
  std::atomic<int> n{0};
  FakeRuntimeServer runtime([&](const testing::RecordedRequest&) {
    const int i = n++;
    if (i == 1) return Script::http(500, "");
    Script listing = Script::http(200, R"({"models":[{"name":"m)" + std::to_string(i) + R"("}]})");
    return i == 0 ? Script().sleep(300).write(listing.steps()[0].bytes) : listing;
  });
  const Endpoint ep{runtime.port()}, other{testing::unused_port()};
  LoadedModelsSeen seen;
  EXPECT_FALSE(seen.within(ep, 10s));

  // A listing asked for after the slow one began comes back first: the slow
  // one's answer, older for all anyone knows, does not replace it.
  std::thread slow([&] { (void)seen.read(ep); });
  ASSERT_TRUE(runtime.wait_for_requests(1));
  n = 2;
  ASSERT_TRUE(seen.read(ep));
  slow.join();
  EXPECT_EQ(names(seen.within(ep, 10s)), std::vector<std::string>{"m2"});
  EXPECT_FALSE(seen.within(other, 10s)) << "another runtime's listing";

  // It ages out for a caller who trusts less.
  EXPECT_TRUE(eventually([&] { return !seen.within(ep, 20ms); }));
  EXPECT_TRUE(seen.within(ep, 10s));

  // A failed listing leaves nothing to trust.
  n = 1;
  EXPECT_FALSE(seen.read(ep));
  EXPECT_FALSE(seen.within(ep, 10s));
}

// A listing the runtime is slow to give: a stop ends the question at once,
// long before its own deadline, and says nothing of the runtime, so what
// was seen before stands.
TEST(LoadedModelsSeen, AStoppedQuestionEndsAtOnceAndLeavesWhatWasSeen) {
  std::atomic<int> n{0};
  FakeRuntimeServer runtime([&](const testing::RecordedRequest&) {
    if (n++ == 0) return Script::http(200, R"({"models":[{"name":"m0"}]})");
    return Script().hold();
  });
  Endpoint ep{runtime.port()};
  ep.limits.list = {60000, 60000};
  LoadedModelsSeen seen;
  ASSERT_TRUE(seen.read(ep));

  CancelSignal stop;
  auto asking = std::async(std::launch::async, [&] { return seen.read(ep, &stop); });
  ASSERT_TRUE(runtime.wait_for_requests(2));
  stop.cancel();
  ASSERT_EQ(asking.wait_for(20s), std::future_status::ready) << "the stop did not end the question";
  const auto answer = asking.get();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), RuntimeProbeError::Timeout);
  EXPECT_EQ(names(seen.within(ep, 10s)), std::vector<std::string>{"m0"});
}

}  // namespace
}  // namespace zv::services::ai_runtime
