#pragma once
// The hub cache as the hub ecosystem lays it out: one folder per repository
// ("models--owner--name") directly below the hub directory, with `blobs`,
// `snapshots/<commit>` and `refs`. Listing what is present and removing one
// repository's folder.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_handle.h"
#include "services/model_acquisition/errors.h"

namespace zv::services::model_acquisition {

// HF_HOME/hub when HF_HOME is set (even empty), else USERPROFILE or HOME
// followed by .cache/huggingface/hub; error hf_home_unresolvable otherwise.
std::expected<std::filesystem::path, HfCacheError> resolve_hub_dir();

std::string repo_id_to_folder_name(std::string_view repo_id);
std::optional<std::string> folder_name_to_repo_id(std::string_view folder_name);
bool has_snapshot(const std::filesystem::path& repo_folder);

// Repository ids with at least one snapshot, in directory order.
std::expected<std::vector<std::string>, HfCacheError> scan_hub_cache();

struct HfDeleteModelRequest {
  std::string model_id;
  std::string hf_repo_id;
  std::string display_name;
};

// Removes the repository's folder and seals the removal.
std::expected<void, HfCacheError> delete_hub_model(AppHandle& app, const HfDeleteModelRequest& request);

}  // namespace zv::services::model_acquisition
