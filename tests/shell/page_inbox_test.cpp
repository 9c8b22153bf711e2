// The page's calls on their way to the core: a large one is read off the
// window's thread, and the calls behind it wait for it in the page's order,
// yet never for a free worker, so that a close's shutdown behind a large
// call begins at once however many commands hold the workers.
#include "shell/page_inbox.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commands/dispatcher.h"
#include "fakes/fake_app.h"
#include "fakes/held_workers.h"
#include "fakes/wait.h"

namespace zv::shell {
namespace {

// The window's main loop, run by the test's thread.
class MainLoop {
 public:
  void post(std::function<void()> job) {
    std::lock_guard lock(mu_);
    jobs_.push_back(std::move(job));
  }
  // Runs what is posted until `done` holds; false after a minute without.
  template <class Done>
  bool run_until(Done done) {
    return testing::eventually(
        [&] {
          for (;;) {
            std::function<void()> job;
            {
              std::lock_guard lock(mu_);
              if (jobs_.empty()) break;
              job = std::move(jobs_.front());
              jobs_.pop_front();
            }
            job();
          }
          return done();
        },
        std::chrono::seconds(60));
  }

 private:
  std::mutex mu_;
  std::deque<std::function<void()>> jobs_;
};

PageTexts invoke_texts(const std::string& name, const Json& args) {
  return {dump_compact(Json{{"k", "invoke"}, {"name", name}}), dump_compact(args), false};
}

TEST(PageInbox, ALargeCallAndTheShutdownBehindItGoThroughWhileEveryWorkerIsHeld) {
  testing::FakeApp f;
  Dispatcher d;
  std::promise<void> began;
  d.bind_async_on_close_lane("app_shutdown_safely", [&](CommandContext&) -> CmdResult {
    began.set_value();
    return Json("clean");
  });
  MainLoop main;
  std::vector<std::string> carried_out;
  PageInbox inbox(
      f.app().runtime(), [&](std::function<void()> job) { main.post(std::move(job)); },
      [&](PageCall call, Reply answer) {
        carried_out.push_back(call.refusal ? "refused" : call.name + ":" + std::to_string(dump_compact(call.args).size()));
        if (!d.invoke(f.app(), call.name, std::move(call.args), answer)) answer(true, nullptr);
      });

  testing::HeldWorkers held(f.app().runtime());
  ASSERT_TRUE(testing::eventually([&] { return held.started() > 0; }));
  const Json large = {{"id", "quay"}, {"metaRaw", std::string(kReadInPlaceBytes, 'm')}};
  const Json small = {{"id", "quay"}};
  const Reply unread = [](bool, Json) {};
  inbox.take(invoke_texts("save_probe", small), unread);
  inbox.take(invoke_texts("save_probe", large), unread);
  inbox.take(invoke_texts("app_shutdown_safely", Json::object()), unread);

  auto begun = began.get_future();
  ASSERT_TRUE(main.run_until([&] { return begun.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }))
      << "the shutdown behind a large call began";
  EXPECT_EQ(carried_out, (std::vector<std::string>{"save_probe:" + std::to_string(dump_compact(small).size()),
                                                   "save_probe:" + std::to_string(dump_compact(large).size()),
                                                   "app_shutdown_safely:2"}))
      << "in the page's order, the large call read whole";
  EXPECT_EQ(held.ended(), 0) << "the held calls were let go first";
}

}  // namespace
}  // namespace zv::shell
