/*
 * Runs callables on four thread pools and counts those that pass through post_counted, whose count
 * wait_idle polls. Work given to spawn_blocking goes to its pool uncounted, so an idle answer says
 * nothing about it.
 */
#include "base/runtime.h"

#include <chrono>
#include <exception>
#include <thread>

#include "base/log_line.h"

namespace zv {

Runtime::Runtime(std::size_t workers, std::size_t blocking)
    : workers_(workers), blocking_(blocking), close_lane_(kCloseLane), read_lane_(1) {}

Runtime::~Runtime() { shut_down(); }

void Runtime::shut_down() {
  // The flag goes up before the joins: a task that ends only when it sees the flag would otherwise
  // hold its pool's join for ever.
  request_stop();
  workers_.join();
  blocking_.join();
  close_lane_.join();
  read_lane_.join();
}

void Runtime::spawn(std::function<void()> task) { post_counted(workers_, std::move(task)); }

void Runtime::spawn_on_close_lane(std::function<void()> task) { post_counted(close_lane_, std::move(task)); }

void Runtime::spawn_on_read_lane(std::function<void()> task) { post_counted(read_lane_, std::move(task)); }

void Runtime::post_counted(asio::thread_pool& pool, std::function<void()> task) {
  // Counted before it is posted, so wait_idle can't see zero while the task is still queued.
  in_flight_.fetch_add(1);
  asio::post(pool, [this, task = std::move(task)] {
    try {
      task();
    } catch (const std::exception& e) {
      write_log_line(std::string("[runtime] task failed: ") + e.what());
    } catch (...) {
      write_log_line("[runtime] task failed");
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
