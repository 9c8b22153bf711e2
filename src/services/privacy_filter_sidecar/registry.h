#pragma once
// The one privacy sidecar process, when it runs.
#include <memory>
#include <mutex>

namespace zv::services::privacy_filter_sidecar {

class SidecarProcess;  // the child and its announced port

struct SidecarRegistry {
  static constexpr const char* kTypeName = "SidecarRegistry";
  std::mutex mu;
  std::shared_ptr<SidecarProcess> process;
};

}  // namespace zv::services::privacy_filter_sidecar
