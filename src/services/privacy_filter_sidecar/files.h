#pragma once
// The sidecar's files: where its script and working directory are, and the
// model caches it uses below the hub cache (HF_HOME/hub, else
// APPDATA/huggingface/hub; no other place is consulted).
#include <filesystem>
#include <utility>
#include <vector>
#include <string>

#include "base/app_handle.h"
#include "base/result.h"

namespace zv::services::privacy_filter_sidecar {

struct SidecarPaths {
  std::filesystem::path script;
  std::filesystem::path workdir;
};

// sidecar/sidecar.py beside the executable (or its parent) before any copy
// below the current directory, so a file in whatever directory the app was
// started from cannot stand in for the installed one.
Result<SidecarPaths> resolve_sidecar_paths(AppHandle& app);

// Which of the sidecar's models are in the hub cache.
struct CacheStatus {
  bool gliner = false;
  bool presidio = false;
  bool deberta = false;
  std::vector<std::pair<std::string, bool>> regional;  // "NO", "TH", "AE", "SG", in that order
};
CacheStatus cache_status();

// Removes one model's cache folder: "gliner", "deberta" or "regional:<code>"
// (no, th, ae, sg, any case). Nothing cached is no failure.
Status delete_cache(const std::string& target);

}  // namespace zv::services::privacy_filter_sidecar
