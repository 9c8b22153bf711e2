#pragma once
// Abort handles of running inference streams, by request id.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace zv::commands::inference {

struct AbortHandle {
  std::atomic<bool> abort_requested{false};
  std::atomic<bool> finished{false};
};

struct AbortRegistry {
  static constexpr const char* kTypeName = "AbortRegistry";
  std::mutex mu;
  std::map<std::string, std::shared_ptr<AbortHandle>> handles;
};

}  // namespace zv::commands::inference
