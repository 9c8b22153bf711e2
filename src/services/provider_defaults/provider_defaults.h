#pragma once
// Each profile's default choices among external providers: a global chat
// provider and model, a global search provider, and a chat model per
// provider. All profiles share one file below the directory named by APPDATA;
// it is read into a cache, read again when another process has replaced it,
// and every change (under a lock file shared by all processes) rewrites the
// whole file from the cache.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace zv::services::provider_defaults {

struct ProviderModelSelection {
  std::string provider_id;
  std::string model_id;
};

struct ProviderSearchSelection {
  std::string provider_id;
};

struct ScopedGlobalDefault {
  std::optional<ProviderModelSelection> chat;
  std::optional<ProviderSearchSelection> search;
};

struct ProviderDefaultsEntry {
  std::string profile_id;
  ScopedGlobalDefault global_default;
  std::vector<ProviderModelSelection> per_provider;
};

struct ProviderDefaultsManifest {
  uint32_t schema_version = 2;
  std::vector<ProviderDefaultsEntry> entries;
};

inline constexpr std::string_view kManifestFileName = "provider-defaults-manifest.json";
// Beside the manifest; held (flock) around each change so that processes of
// the app changing defaults at once keep each other's changes.
inline constexpr std::string_view kLockFileName = "provider-defaults-manifest.lock";

// Records in declaration order; unset global parts are left out ("{}" when
// neither is set).
Json to_json(const ProviderDefaultsEntry& e);
Json to_json(const ProviderDefaultsManifest& m);

Result<ProviderModelSelection> model_selection_from_json(const Json& v);
Result<ProviderSearchSelection> search_selection_from_json(const Json& v);
// Tolerant: null, {}, the scoped form {chat?, search?} and the older flat
// {providerId, modelId} form (which becomes the chat part).
Result<ScopedGlobalDefault> global_default_from_json(const Json& v);
Result<ProviderDefaultsManifest> manifest_from_json(const Json& v);

// `$APPDATA/com.tamberlinsystems.zarn-vantor/vault/provider-defaults-manifest.json`,
// creating the folder. "appdata_env_var_missing", "vault_create_failed:{}".
Result<std::filesystem::path> manifest_path();

// Fills the cache from the file unless it holds the file's content already.
Status ensure_loaded();

// Writes `manifest` as the whole file (temporary sibling and rename).
Status write_to_disk(const ProviderDefaultsManifest& manifest);

// The operations of the three commands; each answers with a copy of the
// profile's entry. The ids they are given are checked before anything is
// loaded: "invalid_profile_id:{why}" (base/ids.h), "unknown_provider:{id}"
// for a provider the catalog does not hold (provider_hosts.h) and
// "invalid_model_id:{why}" for a model id over 256 bytes (an empty one is
// kept as given).
Result<ProviderDefaultsEntry> read_entry(std::string_view profile_id);
enum class Scope { Chat, Search };
Result<Scope> parse_scope(std::string_view scope);  // "unknown_scope:{}"
// `selection` absent or null clears the scope's default.
Result<ProviderDefaultsEntry> set_global(std::string_view profile_id, std::string_view scope,
                                         const std::optional<Json>& selection);
// `model_id` absent removes the provider's default; present (even "") sets
// it and moves the provider to the end.
Result<ProviderDefaultsEntry> set_per_provider(std::string_view profile_id, std::string_view provider_id,
                                               const std::optional<std::string>& model_id);

namespace detail {
// Empties the cache so a test can start from another APPDATA.
void reset_cache();
}  // namespace detail

}  // namespace zv::services::provider_defaults
