#pragma once
// Unloading every model the local runtime holds loaded (used at shutdown).
#include <optional>
#include <string>
#include <vector>

#include "lib/json.h"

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
};

// Lists the loaded models and asks the runtime to unload each. Never fails:
// a failed listing gives an empty outcome. Blocks.
UnloadOutcome unload_loaded_models();

}  // namespace zv::services::ai_runtime
