#pragma once
// Unloading every model the local runtime holds loaded (used at shutdown).
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "services/ai_runtime/client.h"

namespace zv::services::ai_runtime {

struct UnloadModelResult {
  std::string model;
  bool success = false;
  std::optional<std::string> error;
};

struct UnloadOutcome {
  std::vector<UnloadModelResult> results;
  uint64_t attempted = 0;
  uint64_t unloaded = 0;
  uint64_t failed = 0;
  // The listing or an unload ran out of time, or the whole did before every
  // listed model was asked (those count as failed with a time-out).
  bool timed_out = false;
};

// Lists the loaded models and asks the runtime to unload each, all within
// the endpoint's `unload_all_ms` and by `until` when given (the shutdown's
// deadline). Never fails: a failed listing gives an empty outcome. Blocks.
UnloadOutcome unload_loaded_models();
UnloadOutcome unload_loaded_models(const Endpoint& endpoint,
                                   std::chrono::steady_clock::time_point until = std::chrono::steady_clock::time_point::max());

// {"model", "success", "error"} with error null on success.
Json to_json(const UnloadModelResult& r);
// The per-model list in the runtime's order.
Json per_model_json(const UnloadOutcome& outcome);

}  // namespace zv::services::ai_runtime
