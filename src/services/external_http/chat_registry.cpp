/*
 * Hands out shared cancel signals by turn id and cancels or drops them on request, with one mutex
 * guarding the map.
 */
#include "services/external_http/chat_registry.h"

namespace zv::services::external_http {

std::shared_ptr<CancelSignal> ChatStopRegistry::register_turn(const std::string& turn_id) {
  auto signal = std::make_shared<CancelSignal>();
  std::lock_guard lock(mu_);
  entries_[turn_id] = signal;
  return signal;
}

bool ChatStopRegistry::stop(const std::string& turn_id) {
  std::shared_ptr<CancelSignal> signal;
  {
    std::lock_guard lock(mu_);
    auto it = entries_.find(turn_id);
    if (it == entries_.end()) return false;
    signal = it->second;
  }
  // Cancelled after the lock is released; the shared_ptr copy keeps the signal alive even if
  // unregister erases the entry meanwhile.
  signal->cancel();
  return true;
}

void ChatStopRegistry::unregister(const std::string& turn_id, const CancelSignal* own) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(turn_id);
  if (it != entries_.end() && it->second.get() == own) entries_.erase(it);
}

}  // namespace zv::services::external_http
