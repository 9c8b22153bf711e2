#pragma once
// Waiting in a test for what another thread or process brings about: looked
// at again every few milliseconds up to a deadline, never slept on blindly.
#include <chrono>
#include <thread>

namespace zv::testing {

// Whether `condition` came to hold within `timeout`.
template <class F>
bool eventually(F&& condition, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Whether `condition` held at every look throughout `period`: for what must
// not happen, where nothing tells that it won't. Stops at the first look
// where it does not hold.
template <class F>
bool holds_for(F&& condition, std::chrono::milliseconds period) {
  const auto end = std::chrono::steady_clock::now() + period;
  do {
    if (!condition()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (std::chrono::steady_clock::now() < end);
  return condition();
}

}  // namespace zv::testing
