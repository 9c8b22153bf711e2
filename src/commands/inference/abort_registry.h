#pragma once
// The abort handles of running streams, by request id.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "services/inference_gateway/channel.h"

namespace zv::commands::inference {

namespace gw = services::inference_gateway;

inline constexpr long kForcedDropAfterMs = 2000;

using FinishedFlag = std::shared_ptr<std::atomic<bool>>;

struct RegistryEntry {
  std::optional<gw::CancelSender> cancel;
  FinishedFlag finished;
};

struct AbortRegistry {
  static constexpr const char* kTypeName = "AbortRegistry";

  // Stores a fresh entry (replacing any under the same id) and returns its
  // finished flag, initially false.
  FinishedFlag insert(const std::string& request_id, gw::CancelSender cancel);
  // Removes the entry; its sender and flag when it held a sender.
  std::optional<std::pair<gw::CancelSender, FinishedFlag>> take(const std::string& request_id);
  // Removes every entry; the senders and flags of those that held a sender.
  std::vector<std::pair<gw::CancelSender, FinishedFlag>> take_all();
  void drop_entry(const std::string& request_id);
  size_t size();

  // How long an abort waits for its stream to end before dropping it.
  std::atomic<long> forced_drop_after_ms{kForcedDropAfterMs};
  // Abort waits that have run out and decided whether to drop their stream
  // (counted before the drop is announced).
  std::atomic<int> drop_checks_done{0};

  std::mutex mu;
  std::map<std::string, RegistryEntry> entries;
};

}  // namespace zv::commands::inference
