#pragma once
// Operations on stored provider keys. Each keeps the manifest and the secret
// store consistent in a fixed order; the changing ones run their whole
// read-modify-write under the manifest lock. `app_data_dir` is the
// application's data directory (the manifest lives in `vault`, the secrets in
// `secrets`).
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "services/provider_keys/types.h"

namespace zv::services::provider_keys::lookup {

namespace fs = std::filesystem;

// Milliseconds since the epoch; 0 for a clock before it.
int64_t now_ms();

Result<KeyManifestEntry> set_provider_key(const fs::path& app_data_dir, std::string_view profile_id,
                                          std::string_view provider_id, std::string_view key_name,
                                          std::string_view secret);
Status remove_provider_key(const fs::path& app_data_dir, std::string_view profile_id, std::string_view provider_id,
                           std::string_view key_name);
Result<ActiveKeyRef> set_active_key(const fs::path& app_data_dir, std::string_view profile_id,
                                    std::string_view provider_id, std::string_view key_name);
Status clear_active_key(const fs::path& app_data_dir, std::string_view profile_id, std::string_view provider_id);
Result<std::string> get_provider_key(const fs::path& app_data_dir, std::string_view profile_id,
                                     std::string_view provider_id, std::string_view key_name);
Result<std::vector<KeyManifestEntry>> list_provider_keys_for_profile(const fs::path& app_data_dir,
                                                                     std::string_view profile_id);
Result<std::vector<ActiveKeyRef>> list_active_keys_for_profile(const fs::path& app_data_dir,
                                                               std::string_view profile_id);
Result<KeyManifestEntry> record_validation_result(const fs::path& app_data_dir, std::string_view profile_id,
                                                  std::string_view provider_id, std::string_view key_name,
                                                  ValidationStatus status);

// The two lookups the external providers use, over the data directory found
// from the environment as the application finds it.
Result<std::vector<ActiveKeyRef>> list_active_keys_for_profile(std::string_view profile_id);
Result<std::string> get_provider_key(std::string_view profile_id, std::string_view provider_id,
                                     std::string_view key_name);

}  // namespace zv::services::provider_keys::lookup
