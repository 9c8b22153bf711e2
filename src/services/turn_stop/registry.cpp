/*
 * Ties the running requests of a turn to their cancel signals and remembers which turns were
 * stopped. Signals are collected under the lock and cancelled after it is released.
 */
#include "services/turn_stop/registry.h"

#include <vector>

namespace zv::services::turn_stop {

std::shared_ptr<CancelSignal> TurnStopRegistry::register_turn(const std::string& turn_id) {
  auto signal = std::make_shared<CancelSignal>();
  bool already = false;
  {
    // Adding the entry and checking for a stop share one lock, so a concurrent stop either finds
    // this signal or is seen here.
    std::lock_guard lock(mu_);
    running_.emplace(turn_id, signal);
    already = all_stopped_ || stopped_.contains(turn_id);
  }
  if (already) signal->cancel();
  return signal;
}

bool TurnStopRegistry::stop(const std::string& turn_id) {
  std::vector<std::shared_ptr<CancelSignal>> signals;
  {
    std::lock_guard lock(mu_);
    // A repeated stop keeps its first place in the order; the 1025th distinct id pushes out the
    // oldest.
    if (stopped_.insert(turn_id).second) {
      stopped_order_.push_back(turn_id);
      if (stopped_order_.size() > kStoppedTurnsKept) {
        stopped_.erase(stopped_order_.front());
        stopped_order_.pop_front();
      }
    }
    auto [from, to] = running_.equal_range(turn_id);
    for (auto it = from; it != to; ++it) signals.push_back(it->second);
  }
  for (auto& s : signals) s->cancel();
  return !signals.empty();
}

void TurnStopRegistry::stop_all() {
  std::vector<std::shared_ptr<CancelSignal>> signals;
  {
    std::lock_guard lock(mu_);
    all_stopped_ = true;
    for (auto& [turn, signal] : running_) signals.push_back(signal);
  }
  for (auto& s : signals) s->cancel();
}

bool TurnStopRegistry::stopped(const std::string& turn_id) {
  std::lock_guard lock(mu_);
  return stopped_.contains(turn_id);
}

void TurnStopRegistry::unregister(const std::string& turn_id, const CancelSignal* own) {
  std::lock_guard lock(mu_);
  auto [from, to] = running_.equal_range(turn_id);
  for (auto it = from; it != to; ++it) {
    // Matched by pointer, because several requests may share the turn id.
    if (it->second.get() == own) {
      running_.erase(it);
      return;
    }
  }
}

}  // namespace zv::services::turn_stop
