/*
 * Holds the cancel sender and finished flag of each running stream under one mutex. An entry is
 * moved out under the lock, so just one caller obtains its sender.
 */
#include "commands/inference/abort_registry.h"

namespace zv::commands::inference {

FinishedFlag AbortRegistry::insert(const std::string& request_id, gw::CancelSender cancel) {
  auto finished = std::make_shared<std::atomic<bool>>(false);
  // Declared outside the locked block, so a replaced entry is destroyed after the mutex is
  // released.
  RegistryEntry old;
  {
    std::lock_guard lock(mu);
    auto& slot = entries[request_id];
    old = std::move(slot);
    slot = RegistryEntry{std::move(cancel), finished};
  }
  return finished;
}

std::optional<std::pair<gw::CancelSender, FinishedFlag>> AbortRegistry::take(const std::string& request_id) {
  RegistryEntry entry;
  {
    std::lock_guard lock(mu);
    auto it = entries.find(request_id);
    if (it == entries.end()) return std::nullopt;
    entry = std::move(it->second);
    entries.erase(it);
  }
  // The entry is gone from the map by now even when it held no sender.
  if (!entry.cancel) return std::nullopt;
  return std::pair{std::move(*entry.cancel), std::move(entry.finished)};
}

std::vector<std::pair<gw::CancelSender, FinishedFlag>> AbortRegistry::take_all() {
  std::map<std::string, RegistryEntry> all;
  {
    std::lock_guard lock(mu);
    // The swap empties the registry in one step; streams inserted afterwards are not in this
    // batch.
    all.swap(entries);
  }
  std::vector<std::pair<gw::CancelSender, FinishedFlag>> out;
  for (auto& [id, entry] : all) {
    if (entry.cancel) out.emplace_back(std::move(*entry.cancel), std::move(entry.finished));
  }
  return out;
}

void AbortRegistry::drop_entry(const std::string& request_id) {
  // Declared before the lock and so destroyed after it, once the mutex is free again.
  RegistryEntry entry;
  std::lock_guard lock(mu);
  auto it = entries.find(request_id);
  if (it == entries.end()) return;
  entry = std::move(it->second);
  entries.erase(it);
}

size_t AbortRegistry::size() {
  std::lock_guard lock(mu);
  return entries.size();
}

}  // namespace zv::commands::inference
