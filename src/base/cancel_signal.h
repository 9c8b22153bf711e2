#pragma once
// A stop request for one running transfer (a model pull, a download). It only ever goes from
// "running" to "stopped"; setting it also wakes the transfer that waits on
// the network, so a stop is seen at once even while the peer sends nothing.
#include <atomic>
#include <functional>
#include <mutex>

namespace zv {

class CancelSignal {
 public:
  void cancel() {
    flag_.store(true);
    std::lock_guard lock(mu_);
    if (waker_) waker_();
  }
  bool cancelled() const { return flag_.load(); }

  // The transfer in progress installs how to wake it, and removes it before
  // it ends; cancel() calls it under the same lock, so it never outlives it.
  void set_waker(std::function<void()> waker) {
    std::lock_guard lock(mu_);
    waker_ = std::move(waker);
  }
  void clear_waker() {
    std::lock_guard lock(mu_);
    waker_ = nullptr;
  }

 private:
  std::atomic<bool> flag_{false};
  std::mutex mu_;
  std::function<void()> waker_;
};

}  // namespace zv
