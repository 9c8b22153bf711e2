#pragma once
// Follows the local runtime while the interface shows its status (a chat, the
// dashboard, the runtime's panel): a thread of its own asks it every few
// seconds and the interface hears of it only when the answer changes, as an
// "ai_runtime:status" event carrying what the watch sees (`runtime_sight`). A
// window left alone so does no work for it at all; the check itself is a
// request or two on loopback.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/app_handle.h"
#include "base/cancel_signal.h"
#include "services/ai_runtime/client.h"
#include "services/ai_runtime/detect.h"

namespace zv::services::ai_runtime {

inline constexpr const char* kRuntimeStatusEvent = "ai_runtime:status";

struct WatchPace {
  // While the runtime answers: a change shows within this long.
  std::chrono::milliseconds up{4000};
  // While it does not, half as often: each check there only finds it down
  // again, and its coming back still shows within seconds.
  std::chrono::milliseconds down{8000};
};

class RuntimeWatch {
 public:
  static constexpr const char* kTypeName = "RuntimeWatch";

  explicit RuntimeWatch(WatchPace pace = {}, Endpoint endpoint = {});
  ~RuntimeWatch();
  RuntimeWatch(const RuntimeWatch&) = delete;
  RuntimeWatch& operator=(const RuntimeWatch&) = delete;

  // Follows `intended` from `told` on: what the interface was just told (a
  // `runtime_sight`), so only a later change is reported. A watch under way
  // takes the new name and answer and counts its pace from now.
  void follow(AppHandle& app, std::string intended, Json told);
  // Nothing is checked or reported until the next follow.
  void stop();
  bool following() const;
  // Stops for good and waits for the thread: no event is sent after it
  // returns. A check under way ends at once. The owner calls it before what
  // `app` stands on goes.
  void shutdown();

 private:
  void run();

  const WatchPace pace_;
  const Endpoint endpoint_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  AppHandle* app_ = nullptr;
  std::string intended_;
  std::optional<Json> told_;  // set while following
  unsigned long generation_ = 0;
  bool quit_ = false;
  CancelSignal quit_signal_;  // ends the check under way at shutdown
  std::thread thread_;
};

// What the watch sees: the loaded-model check's answer for `intended` and,
// while the runtime answers, the names of the models it has installed
// ("models"), so that a model added or removed is a change too. A set `stop`
// ends it as a failed check.
Json runtime_sight(std::string_view intended, const Endpoint& endpoint = {}, CancelSignal* stop = nullptr);

// The answer of `verify_local_model_loaded`: the loaded-model check; with
// `follow` set the watch follows the runtime from this answer on (true, the
// answer is then the watch's sight) or stops (false).
Json verify_and_follow(AppHandle& app, std::string_view intended, std::optional<bool> follow);

}  // namespace zv::services::ai_runtime
