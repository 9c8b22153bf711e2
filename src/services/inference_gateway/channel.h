#pragma once
// The two channels between a stream's consumer and its gateway task: a
// one-shot cancel signal (dropping the sender counts as firing it) and a
// bounded queue of results whose producer also wakes on that cancel.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace zv::services::inference_gateway {

class CancelState {
 public:
  CancelState();
  ~CancelState();
  CancelState(const CancelState&) = delete;
  CancelState& operator=(const CancelState&) = delete;

  void fire();
  bool fired() const { return fired_.load(std::memory_order_acquire); }
  // Readable once fired; for waiting on sockets and the cancel together.
  int fd() const { return fd_; }
  // Called (once) when the cancel fires, or at once if it already has.
  void on_fire(std::function<void()> waker);

 private:
  std::atomic<bool> fired_{false};
  int fd_ = -1;
  std::mutex mu_;
  std::vector<std::function<void()>> wakers_;
};

class CancelSender {
 public:
  explicit CancelSender(std::shared_ptr<CancelState> s) : state_(std::move(s)) {}
  CancelSender(CancelSender&&) noexcept = default;
  CancelSender& operator=(CancelSender&& o) noexcept {
    if (this != &o) {
      if (state_) state_->fire();
      state_ = std::move(o.state_);
    }
    return *this;
  }
  ~CancelSender() {
    if (state_) state_->fire();
  }
  void send() {
    if (state_) state_->fire();
  }

 private:
  std::shared_ptr<CancelState> state_;
};

class CancelReceiver {
 public:
  explicit CancelReceiver(std::shared_ptr<CancelState> s) : state_(std::move(s)) {}
  bool fired() const { return state_->fired(); }
  const std::shared_ptr<CancelState>& state() const { return state_; }

 private:
  std::shared_ptr<CancelState> state_;
};

std::pair<CancelSender, CancelReceiver> cancel_channel();

// A bounded queue with one producer and one consumer. The terminal item may
// always be added (one slot beyond the capacity), so ending a stream never
// waits on a stalled consumer.
template <class T>
class BoundedQueue {
 public:
  enum class SendResult { Sent, Closed, Cancelled };

  BoundedQueue(size_t capacity, std::shared_ptr<CancelState> cancel)
      : capacity_(capacity), cancel_(std::move(cancel)) {}

  // Waits for room; gives up when the consumer is gone or the cancel has fired.
  SendResult send(T item) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return items_.size() < capacity_ || receiver_closed_ || (cancel_ && cancel_->fired()); });
    if (receiver_closed_) return SendResult::Closed;
    // Once cancelled, nothing more but the terminal item goes out.
    if (cancel_ && cancel_->fired()) return SendResult::Cancelled;
    items_.push_back(std::move(item));
    cv_.notify_all();
    return SendResult::Sent;
  }

  // Adds the last item without waiting for room.
  bool send_terminal(T item) {
    std::lock_guard lock(mu_);
    if (receiver_closed_) return false;
    items_.push_back(std::move(item));
    cv_.notify_all();
    return true;
  }

  void close_sender() {
    std::lock_guard lock(mu_);
    sender_closed_ = true;
    cv_.notify_all();
  }

  // The next item, or nullopt once the sender is gone and nothing is left.
  std::optional<T> recv() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !items_.empty() || sender_closed_; });
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    cv_.notify_all();
    return item;
  }

  void close_receiver() {
    std::lock_guard lock(mu_);
    receiver_closed_ = true;
    items_.clear();
    cv_.notify_all();
  }

  void wake() {
    std::lock_guard lock(mu_);
    cv_.notify_all();
  }

 private:
  size_t capacity_;
  std::shared_ptr<CancelState> cancel_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<T> items_;
  bool sender_closed_ = false;
  bool receiver_closed_ = false;
};

}  // namespace zv::services::inference_gateway
