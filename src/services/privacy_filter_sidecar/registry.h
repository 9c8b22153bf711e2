#pragma once
// The one privacy sidecar process, when it runs, and its staged stop.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "base/app_handle.h"
#include "base/result.h"

namespace zv::services::privacy_filter_sidecar {

// A running sidecar child and the loopback port it announced. Behind an
// interface so the staged stop can be tested with a scripted child.
class SidecarProcess {
 public:
  virtual ~SidecarProcess() = default;
  virtual uint16_t port() const = 0;
  virtual int pid() const = 0;
  // nullopt while the child runs, its exit status once it has ended; an
  // operating-system error text when the check itself fails.
  virtual Result<std::optional<int>> try_wait() = 0;
  virtual Status kill() = 0;
  // Blocks until the child has ended.
  virtual Result<int> wait() = 0;
};

struct SidecarRegistry {
  static constexpr const char* kTypeName = "SidecarRegistry";
  std::mutex mu;
  std::unique_ptr<SidecarProcess> process;
  std::optional<int64_t> last_health_ok_ms;
  // When the registered sidecar's greeting was accepted.
  std::optional<std::chrono::steady_clock::time_point> started_at;
  // How long a start waits for the greeting line.
  std::chrono::milliseconds greeting_timeout{30000};
};

// Leaked: the child outlived the kill and the bounded final wait.
enum class StopOutcome { Clean, Forced, Leaked };

// Pauses of the staged stop.
struct StopTimings {
  std::chrono::milliseconds request_timeout{500};
  std::chrono::milliseconds clean_wait{5000};
  std::chrono::milliseconds kill_wait{2000};
  std::chrono::milliseconds before_final_wait{1000};
  std::chrono::milliseconds final_wait{3000};
  std::chrono::milliseconds poll{100};
  // What the request and the wait for a clean exit leave of the time before
  // the stop's deadline, for the kill and the wait that follows it.
  std::chrono::milliseconds kept_for_kill{1000};
};

// The staged stop run by the safe shutdown: cooperative request, wait for a
// clean exit, kill, bounded final wait. Each stage is announced as a
// "zarn://shutdown-stage" event through `app` when one is given. Every wait
// ends by `until` as well, the shutdown's one deadline: the stages before the
// kill leave it `kept_for_kill`, so whatever the child does it is killed in
// time, and a stage the deadline cuts reports "timeout". Fails with
// "try_wait stage 2: ..." or "try_wait stage 3: ..." when polling the child fails.
Result<StopOutcome> shutdown(SidecarRegistry& registry, AppHandle* app, const StopTimings& timings = {},
                             std::chrono::steady_clock::time_point until = std::chrono::steady_clock::time_point::max());

}  // namespace zv::services::privacy_filter_sidecar
