#pragma once
// The async run time: a pool of worker threads for tasks, a separate
// blocking pool for work that may wait a long time, a lane of a few threads
// for the close and the shutdown it begins, and a thread for reading what
// the page sends. Tasks are plain callables; a task that blocks holds one
// worker, so both pools are generous, yet any number of commands waiting on
// the network may hold every worker: the two lanes are where no such command
// can take a thread, for what the close waits on.
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
// Read before any standard header, asio's configuration would leave this
// unset here and set in units that include a standard header first: the
// build sets it for all of them alike.
#if !defined(ASIO_HAS_STD_ALIGNED_ALLOC)
#error "asio's allocation functions are chosen in the build (CMakeLists.txt), the same for every unit"
#endif
#include <atomic>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>

namespace zv {

class Runtime {
 public:
  explicit Runtime(std::size_t workers = 32, std::size_t blocking = 16);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Starts a task on the worker pool; nothing waits for it.
  void spawn(std::function<void()> task);

  // Starts a task on the close lane, which only the close and the shutdown
  // use: it starts at once however many tasks hold the workers or wait for
  // one. Its threads are few (kCloseLane), each task holding one while it
  // runs: the close's watch of the shutdown, the watch of a later close, the
  // shutdown itself and the update's install that a close may run before
  // it. Nothing waits for it; it counts as in flight.
  void spawn_on_close_lane(std::function<void()> task);

  // Starts a task on the read lane, one thread no command takes, for short
  // work that the page's later calls wait on in their order (reading a large
  // call): a call to shut down behind it never waits for a free worker. Tasks
  // run one after another; it counts as in flight.
  void spawn_on_read_lane(std::function<void()> task);

  // Runs `fn` on the blocking pool; the future carries its value or exception.
  template <class F>
  auto spawn_blocking(F fn) -> std::future<decltype(fn())> {
    using R = decltype(fn());
    auto p = std::make_shared<std::packaged_task<R()>>(std::move(fn));
    auto fut = p->get_future();
    asio::post(blocking_, [p] { (*p)(); });
    return fut;
  }

  // Waits until every spawned task has finished or `timeout_ms` passed.
  // Answers whether all finished.
  bool wait_idle(long timeout_ms);

  std::size_t in_flight() const { return in_flight_.load(); }

  // The close lane's threads: the four tasks it serves, and room for the
  // page's second call of the shutdown, which answers at once.
  static constexpr std::size_t kCloseLane = 5;

  // Asks long tasks to end: set when the application is going away (and by
  // the destructor, before it waits for the workers). Tasks whose waits
  // have no time-out of their own poll it.
  void request_stop() { stop_.store(true); }

  // Asks tasks to end and waits for the pools to finish what they hold. The
  // destructor does it too; an owner whose tasks reach the run time through
  // it calls this first, while it still points at the run time.
  void shut_down();
  bool stop_requested() const { return stop_.load(); }

 private:
  void post_counted(asio::thread_pool& pool, std::function<void()> task);

  asio::thread_pool workers_;
  asio::thread_pool blocking_;
  asio::thread_pool close_lane_;
  asio::thread_pool read_lane_;
  std::atomic<std::size_t> in_flight_{0};
  std::atomic<bool> stop_{false};
};

}  // namespace zv
