#pragma once
// Cancellation flags of running runtime pulls, by model id.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace zv::commands::ai_runtime::pull {

struct PullCancelRegistry {
  static constexpr const char* kTypeName = "PullCancelRegistry";
  std::mutex mu;
  std::map<std::string, std::shared_ptr<std::atomic<bool>>> flags;
};

}  // namespace zv::commands::ai_runtime::pull
