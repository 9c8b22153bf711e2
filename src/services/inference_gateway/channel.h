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
    while (items_.size() >= capacity_ && !receiver_closed_ && !(cancel_ && cancel_->fired())) {
      ++producers_waiting_;
      not_full_.wait(lock);
      --producers_waiting_;
    }
    if (receiver_closed_) return SendResult::Closed;
    // Once cancelled, nothing more but the terminal item goes out.
    if (cancel_ && cancel_->fired()) return SendResult::Cancelled;
    items_.push_back(std::move(item));
    bool wake = consumers_waiting_ > 0;
    lock.unlock();
    if (wake) not_empty_.notify_one();
    return SendResult::Sent;
  }

  // Sends the items in order with one wake-up of the consumer per fill of
  // the queue rather than per item. On Closed or Cancelled the rest is dropped.
  SendResult send_all(std::vector<T>& batch) {
    std::unique_lock lock(mu_);
    SendResult result = SendResult::Sent;
    for (auto& item : batch) {
      while (items_.size() >= capacity_ && !receiver_closed_ && !(cancel_ && cancel_->fired())) {
        if (consumers_waiting_ > 0) not_empty_.notify_one();
        ++producers_waiting_;
        not_full_.wait(lock);
        --producers_waiting_;
      }
      if (receiver_closed_) {
        result = SendResult::Closed;
        break;
      }
      if (cancel_ && cancel_->fired()) {
        result = SendResult::Cancelled;
        break;
      }
      items_.push_back(std::move(item));
    }
    bool wake = consumers_waiting_ > 0 && !items_.empty();
    lock.unlock();
    if (wake) not_empty_.notify_one();
    batch.clear();
    return result;
  }

  // True while the producer waits for room in a full queue.
  bool producer_waiting() {
    std::lock_guard lock(mu_);
    return producers_waiting_ > 0;
  }

  // Moves every queued item into `out` (waiting for at least one); false
  // once the sender is gone and nothing is left.
  bool recv_all(std::deque<T>& out) {
    std::unique_lock lock(mu_);
    while (items_.empty() && !sender_closed_) {
      ++consumers_waiting_;
      not_empty_.wait(lock);
      --consumers_waiting_;
    }
    if (items_.empty()) return false;
    std::swap(out, items_);
    bool wake = producers_waiting_ > 0;
    lock.unlock();
    if (wake) not_full_.notify_one();
    return true;
  }

  // Adds the last item without waiting for room.
  bool send_terminal(T item) {
    std::unique_lock lock(mu_);
    if (receiver_closed_) return false;
    items_.push_back(std::move(item));
    lock.unlock();
    not_empty_.notify_all();
    return true;
  }

  void close_sender() {
    {
      std::lock_guard lock(mu_);
      sender_closed_ = true;
    }
    not_empty_.notify_all();
  }

  // The next item, or nullopt once the sender is gone and nothing is left.
  std::optional<T> recv() {
    std::unique_lock lock(mu_);
    while (items_.empty() && !sender_closed_) {
      ++consumers_waiting_;
      not_empty_.wait(lock);
      --consumers_waiting_;
    }
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    bool wake = producers_waiting_ > 0;
    lock.unlock();
    if (wake) not_full_.notify_one();
    return item;
  }

  void close_receiver() {
    {
      std::lock_guard lock(mu_);
      receiver_closed_ = true;
      items_.clear();
    }
    not_full_.notify_all();
  }

  // Lets a producer waiting for room look at the cancel again.
  void wake() {
    { std::lock_guard lock(mu_); }
    not_full_.notify_all();
  }

 private:
  size_t capacity_;
  std::shared_ptr<CancelState> cancel_;
  std::mutex mu_;
  std::condition_variable not_empty_, not_full_;
  int consumers_waiting_ = 0, producers_waiting_ = 0;
  std::deque<T> items_;
  bool sender_closed_ = false;
  bool receiver_closed_ = false;
};

}  // namespace zv::services::inference_gateway
