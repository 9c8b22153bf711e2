#pragma once
// The user's stop of a chat turn, as the core keeps it: every outbound
// request of a turn (runtime chat, provider chat, web search) registers under
// the page's turn id and gets a stop signal; stopping the turn sets each one
// and remembers the id, so a request that registers later starts with its
// signal already set and is never sent. The stopped ids are bounded: the
// oldest are forgotten first, long after their turn could still send.
// Each operation holds the lock for its own bookkeeping only; signals are set
// outside it.
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>

#include "base/cancel_signal.h"

namespace zv::services::turn_stop {

inline constexpr size_t kStoppedTurnsKept = 1024;

class TurnStopRegistry {
 public:
  static constexpr const char* kTypeName = "TurnStopRegistry";

  // A stop signal for one request of the turn; already set when the turn was
  // stopped before.
  std::shared_ptr<CancelSignal> register_turn(const std::string& turn_id);
  // Remembers the stop and sets the signals of the turn's running requests;
  // true when one was running.
  bool stop(const std::string& turn_id);
  bool stopped(const std::string& turn_id);
  // At shutdown: sets the signal of every running request, and of every one
  // that registers later, at once.
  void stop_all();
  // Removes the request's entry (`own`), leaving the turn's other requests.
  void unregister(const std::string& turn_id, const CancelSignal* own);

 private:
  std::mutex mu_;
  std::multimap<std::string, std::shared_ptr<CancelSignal>> running_;
  std::unordered_set<std::string> stopped_;
  std::deque<std::string> stopped_order_;
  bool all_stopped_ = false;
};

}  // namespace zv::services::turn_stop
