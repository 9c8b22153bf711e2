#include "base/runtime.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <thread>

namespace zv {

Runtime::Runtime(std::size_t workers, std::size_t blocking) : workers_(workers), blocking_(blocking) {}

Runtime::~Runtime() { shut_down(); }

void Runtime::shut_down() {
  request_stop();
  workers_.join();
  blocking_.join();
}

void Runtime::spawn(std::function<void()> task) {
  in_flight_.fetch_add(1);
  asio::post(workers_, [this, task = std::move(task)] {
    try {
      task();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[runtime] task failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "[runtime] task failed\n");
    }
    in_flight_.fetch_sub(1);
  });
}

bool Runtime::wait_idle(long timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (in_flight_.load() != 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace zv
