#pragma once
// Downloading a model repository from the hub into the hub cache: which
// files are fetched, the progress events, the error mapping, and the command
// flow around the download registry and its seals.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/app_handle.h"
#include "base/cancel_signal.h"
#include "services/model_acquisition/errors.h"
#include "services/model_acquisition/hub_client.h"
#include "services/model_acquisition/registries.h"

namespace zv::services::model_acquisition {

inline constexpr const char* kHfPullProgressEvent = "ai_runtime:hf_pull_progress";
inline constexpr const char* kDuplicateHfPull = "hf pull already in progress for this model";

struct HfPullModelRequest {
  std::string model_id;
  std::string hf_repo_id;
  std::string hf_token;  // empty: none
  std::string display_name;
  uint64_t estimated_size_bytes = 0;
  bool license_accepted = false;
  std::string license_family;
};

// Documentation, licence texts and weights that a safetensors copy makes
// redundant are left out.
bool should_download(std::string_view path, bool repo_has_safetensors);

// The error kind a hub failure's text names ("401", "Forbidden", "No space
// left", ...), the whole text as its message.
HfPullError map_api_error(std::string_view text);

// What a download whose request estimates `estimate` bytes may fetch in all
// when the cache's disk has `free_space` bytes free: never more than that,
// and with an estimate (not 0) four times the estimate and 1 GiB more at the
// most (an estimate is rough: a catalog size may be a quantised one).
DownloadBound download_bound(uint64_t estimate, uint64_t free_space);

// The space free on the disk that holds (or is to hold) the hub cache at
// `hub_dir`: that of its nearest folder that exists.
uint64_t cache_free_space(const std::filesystem::path& hub_dir);

// The download itself, with events; ends early with "cancelled" once `cancel`
// is set. A listing whose files (those fetched) add up to more than
// download_bound(estimate, free space) is refused before any file is
// fetched, and the bound holds while fetching for files the listing gave no
// size for.
std::expected<void, HfPullError> stream_hf_pull(AppHandle& app, const std::string& model_id,
                                                const std::string& repo_id, const std::string& token,
                                                CancelSignal& cancel, uint64_t estimate = 0);

// The whole command: validate, register, seal the start (a start that cannot
// be sealed ends it there), download, unregister, seal the outcome.
std::expected<void, HfPullError> hf_pull_model(AppHandle& app, HfPullCancelRegistry& registry,
                                               const HfPullModelRequest& request);

}  // namespace zv::services::model_acquisition
