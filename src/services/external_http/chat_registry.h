#pragma once
// The running external chat turns, keyed by turn id: how the stop of a turn
// reaches its transfer, so that the provider's stream is closed rather than
// read to its end after the user stopped. Each operation holds the lock for
// its one map operation only.
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "lib/cancel_signal.h"

namespace zv::services::external_http {

class ChatStopRegistry {
 public:
  static constexpr const char* kTypeName = "ChatStopRegistry";

  // A fresh stop signal for the turn; a turn id seen again takes the entry.
  std::shared_ptr<CancelSignal> register_turn(const std::string& turn_id);
  // Stops the turn's transfer; false when no such turn runs.
  bool stop(const std::string& turn_id);
  // Removes the entry, but only while it still is `own`.
  void unregister(const std::string& turn_id, const CancelSignal* own);

 private:
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<CancelSignal>> entries_;
};

}  // namespace zv::services::external_http
