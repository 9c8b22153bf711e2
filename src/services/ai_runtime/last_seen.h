#pragma once
// What the core last saw of the runtime's loaded models, and when. A turn's
// gate asks the runtime; the turn's request, a moment later, records what
// that check saw instead of asking again, so a turn costs one check.
#include <chrono>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "base/app_handle.h"
#include "base/cancel_signal.h"
#include "services/ai_runtime/detect.h"
#include "services/ai_runtime/records.h"

namespace zv::services::ai_runtime {

// How long a listing stays fit for a turn's record: the time from a gate's
// check to its request (the privacy scrub, retrieval, a web search).
inline constexpr std::chrono::milliseconds kTurnCheckFresh{10000};

class LoadedModelsSeen {
 public:
  static constexpr const char* kTypeName = "LoadedModelsSeen";

  // Asks the runtime; a listing is kept with the moment it was asked for,
  // a failure forgets the last one. A set `stop` ends the question at once,
  // as a time-out, and leaves what was seen before as it was.
  ProbeResult<std::vector<OllamaLoadedModelSummary>> read(const Endpoint& endpoint, CancelSignal* stop = nullptr);
  // The listing asked of `endpoint` no longer than `max_age` ago, if any.
  std::optional<std::vector<OllamaLoadedModelSummary>> within(const Endpoint& endpoint,
                                                              std::chrono::milliseconds max_age) const;

 private:
  struct Sighting {
    uint16_t port;
    std::chrono::steady_clock::time_point at;
    std::vector<OllamaLoadedModelSummary> loaded;
  };
  mutable std::mutex mu_;
  std::optional<Sighting> last_;
};

// The loaded-model check, asking the runtime; what it answers is kept. A set
// `stop` ends it at once, as a failed probe.
VerifyOutcome verify_and_note(AppHandle& app, std::string_view intended, const Endpoint& endpoint = {},
                              CancelSignal* stop = nullptr);
// The same check from a listing seen within `max_age`, else asking.
VerifyOutcome verify_from_recent(AppHandle& app, std::string_view intended, const Endpoint& endpoint,
                                 std::chrono::milliseconds max_age, CancelSignal* stop = nullptr);

}  // namespace zv::services::ai_runtime
