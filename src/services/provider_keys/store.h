#pragma once
// The key manifest file, the process-wide lock that serialises its changes,
// the identifier rules, the secret target of a key, and how secret-store
// errors read to the key operations' callers.
#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "base/file_lock.h"
#include "base/result.h"
#include "services/provider_keys/types.h"
#include "services/secret_store/secret_store.h"

namespace zv::services::provider_keys {

inline constexpr std::string_view kNoDataDirError =
    "HOME environment variable is not set. Cannot locate vault directory.";
inline constexpr std::string_view kManifestFileName = "provider-keys-manifest.json";

// `{app data dir}/vault/provider-keys-manifest.json`, creating `vault` when
// missing ("vault_dir_create_failed:{}").
Result<std::filesystem::path> resolve_manifest_path(const std::filesystem::path& app_data_dir);

// The manifest, or the default one (version 1, empty) when the file is
// missing or empty. "manifest_read_failed:{}", "manifest_parse_failed:{}".
Result<KeyManifest> read_manifest(const std::filesystem::path& app_data_dir);

// Replaces the file whole (temporary sibling and rename), pretty-printed with
// no final line feed.
Status write_manifest(const std::filesystem::path& app_data_dir, const KeyManifest& manifest);

// Runs `fn` holding the one manifest lock: the process's mutex, then the
// advisory lock file beside the manifest, so another process of the app
// changing keys at the same moment waits (`fn` reads the manifest afresh).
// "manifest_lock_failed:{}" when the lock file cannot be taken. An exception
// escaping `fn` marks the lock poisoned for the rest of the process; every
// later call then fails with "manifest_lock_poisoned" without running.
std::mutex& manifest_mutex();
std::atomic<bool>& manifest_poisoned();
inline constexpr std::string_view kManifestLockFileName = "provider-keys-manifest.lock";
Result<fsx::FileLock> lock_manifest_file(const std::filesystem::path& app_data_dir);

template <class F>
auto with_manifest_lock(const std::filesystem::path& app_data_dir, F&& fn) -> decltype(fn()) {
  std::unique_lock lock(manifest_mutex());
  if (manifest_poisoned().load()) return fail("manifest_lock_poisoned");
  // Held until `fn` returns: the file lock keeps other processes out meanwhile.
  ZV_TRY(file_lock, lock_manifest_file(app_data_dir));
  try {
    return fn();
  } catch (...) {
    manifest_poisoned().store(true);
    throw;
  }
}

// "identifier_empty", "identifier_contains_colon", "identifier_too_long",
// "key_name_unprintable", checked in that order.
Status validate_identifiers(std::string_view profile_id, std::string_view provider_id, std::string_view key_name);
// The same rules for a change that names no key (clearing the active one).
Status validate_profile_and_provider(std::string_view profile_id, std::string_view provider_id);

// "zarn-vantor/providers/v1/" + sha256_hex(profile NUL provider NUL key name).
std::string target_for_entry(std::string_view profile_id, std::string_view provider_id, std::string_view key_name);

std::string secret_err_to_get_error_string(const secret_store::SecretError& e);
std::string secret_err_to_set_error_string(const secret_store::SecretError& e);

}  // namespace zv::services::provider_keys
