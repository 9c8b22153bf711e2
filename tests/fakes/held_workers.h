#pragma once
// A run time as commands waiting on the network leave it: tasks that hold
// every worker, and more queued behind them, until let go (at the latest
// when this goes, or after two minutes).
#include <atomic>
#include <chrono>
#include <future>
#include <memory>

#include "base/runtime.h"

namespace zv::testing {

class HeldWorkers {
 public:
  // `tasks` well past the worker pool's size leaves some queued.
  explicit HeldWorkers(Runtime& runtime, int tasks = 64) : state_(std::make_shared<State>()) {
    for (int i = 0; i < tasks; ++i) {
      runtime.spawn([s = state_] {
        s->started.fetch_add(1);
        (void)s->released.wait_for(std::chrono::minutes(2));
        s->ended.fetch_add(1);
      });
    }
  }
  ~HeldWorkers() { let_go(); }
  HeldWorkers(const HeldWorkers&) = delete;
  HeldWorkers& operator=(const HeldWorkers&) = delete;

  int started() const { return state_->started.load(); }
  int ended() const { return state_->ended.load(); }

  void let_go() {
    if (!state_->let_go.exchange(true)) state_->release.set_value();
  }

 private:
  struct State {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> let_go{false};
    std::atomic<int> started{0};
    std::atomic<int> ended{0};
  };
  std::shared_ptr<State> state_;
};

}  // namespace zv::testing
