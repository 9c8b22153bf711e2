/*
 * Keeps one stop signal per model id in a mutex-guarded map, shared between the running operation
 * and whoever cancels it. A cancelled runtime pull stays listed until it unregisters, so a second
 * pull is refused until then. A cancelled hub download leaves the map at once, so a new one can
 * register while the old one still winds down.
 */
#include "services/model_acquisition/registries.h"

namespace zv::services::model_acquisition {

std::shared_ptr<CancelSignal> PullCancelRegistry::register_pull(const std::string& model_id) {
  std::lock_guard lock(mu_);
  if (entries_.count(model_id)) return nullptr;
  auto signal = std::make_shared<CancelSignal>();
  entries_.emplace(model_id, signal);
  return signal;
}

bool PullCancelRegistry::cancel(const std::string& model_id) {
  std::shared_ptr<CancelSignal> signal;
  {
    std::lock_guard lock(mu_);
    auto it = entries_.find(model_id);
    if (it == entries_.end()) return false;
    signal = it->second;
  }
  // The shared pointer taken under the lock keeps the signal alive even if the pull unregisters
  // before this call.
  signal->cancel();
  return true;
}

void PullCancelRegistry::unregister(const std::string& model_id, const CancelSignal* own) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(model_id);
  if (it != entries_.end() && it->second.get() == own) entries_.erase(it);
}

void PullCancelRegistry::cancel_all() {
  std::lock_guard lock(mu_);
  for (auto& [id, signal] : entries_) signal->cancel();
}

bool HfPullCancelRegistry::register_download(const std::string& model_id, std::shared_ptr<CancelSignal> handle) {
  std::lock_guard lock(mu_);
  // An existing entry is left as it is, and emplace then answers false.
  return entries_.emplace(model_id, std::move(handle)).second;
}

void HfPullCancelRegistry::cancel(const std::string& model_id) {
  std::shared_ptr<CancelSignal> handle;
  {
    std::lock_guard lock(mu_);
    auto it = entries_.find(model_id);
    if (it == entries_.end()) return;
    handle = std::move(it->second);
    entries_.erase(it);
  }
  handle->cancel();
}

void HfPullCancelRegistry::unregister(const std::string& model_id, const CancelSignal* own) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(model_id);
  if (it != entries_.end() && it->second.get() == own) entries_.erase(it);
}

void HfPullCancelRegistry::cancel_all() {
  std::map<std::string, std::shared_ptr<CancelSignal>> stopping;
  {
    std::lock_guard lock(mu_);
    stopping.swap(entries_);
  }
  for (auto& [id, handle] : stopping) handle->cancel();
}

}  // namespace zv::services::model_acquisition
