#pragma once
// Drops a profile's manifest entries whose secret has disappeared from the
// store. A secret that exists but cannot be read is kept and reported.
#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "services/provider_keys/types.h"

namespace zv::services::provider_keys::prune {

Result<PruneReport> prune_orphaned_manifest_entries(const std::filesystem::path& app_data_dir,
                                                    std::string_view profile_id);

}  // namespace zv::services::provider_keys::prune
