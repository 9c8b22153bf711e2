#pragma once
// Cancellation flags of running hub downloads, by model id.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace zv::commands::ai_runtime::hf_pull {

struct HfPullCancelRegistry {
  static constexpr const char* kTypeName = "HfPullCancelRegistry";
  std::mutex mu;
  std::map<std::string, std::shared_ptr<std::atomic<bool>>> flags;
};

}  // namespace zv::commands::ai_runtime::hf_pull
