/*
 * Resolves, reads, replaces and locks the key manifest, and supplies the identifier checks, secret
 * target names and error texts used around it. Reading, writing and locking each resolve the path
 * first, so even a read can create the vault folder. read_manifest and write_manifest take no lock
 * themselves: a read, change and write belongs inside one with_manifest_lock call, which joins the
 * mutex, the poison flag and the file lock defined here.
 */
#include "services/provider_keys/store.h"

#include <sys/stat.h>

#include "base/crypto.h"
#include "base/fs_util.h"
#include "base/json.h"
#include "base/strict_reader.h"

namespace zv::services::provider_keys {

namespace fs = std::filesystem;
using secret_store::SecretError;

Result<fs::path> resolve_manifest_path(const fs::path& app_data_dir) {
  fs::path dir = app_data_dir / "vault";
  struct stat sb {};
  if (::stat(dir.c_str(), &sb) != 0) {
    if (auto st = fsx::create_dirs(dir); !st) return fail("vault_dir_create_failed:" + st.error());
  }
  return dir / kManifestFileName;
}

Result<KeyManifest> read_manifest(const fs::path& app_data_dir) {
  ZV_TRY(path, resolve_manifest_path(app_data_dir));
  struct stat sb {};
  if (::stat(path.c_str(), &sb) != 0) return KeyManifest{};
  auto bytes = fsx::read_file(path);
  if (!bytes) return fail("manifest_read_failed:" + bytes.error());
  if (bytes->empty()) return KeyManifest{};
  auto doc = strict::parse_document(*bytes);
  // Bad JSON and JSON of the wrong shape share one prefix; only the detail after it tells them
  // apart.
  if (!doc) return fail("manifest_parse_failed:" + doc.error());
  auto manifest = manifest_from_json(*doc);
  if (!manifest) return fail("manifest_parse_failed:" + manifest.error());
  return std::move(*manifest);
}

Status write_manifest(const fs::path& app_data_dir, const KeyManifest& manifest) {
  ZV_TRY(path, resolve_manifest_path(app_data_dir));
  std::string text;
  // An exception from serialising becomes an ordinary error before the file is touched. Let out,
  // it would reach with_manifest_lock and poison the lock for the rest of the process.
  try {
    text = dump_pretty(to_json(manifest));
  } catch (const std::exception& e) {
    return fail(std::string("manifest_serialize_failed:") + e.what());
  }
  if (auto st = fsx::atomic_write(path, text); !st) return fail("manifest_tmp_write_failed:" + st.error());
  return {};
}

Result<fsx::FileLock> lock_manifest_file(const fs::path& app_data_dir) {
  ZV_TRY(path, resolve_manifest_path(app_data_dir));
  // The lock sits on a file of its own because each write renames a new file over the manifest,
  // and a lock on the old one would no longer guard the path.
  auto lock = fsx::FileLock::acquire(path.parent_path() / kManifestLockFileName);
  if (!lock) return fail("manifest_lock_failed:" + lock.error());
  return lock;
}

std::mutex& manifest_mutex() {
  // Built on first use, and the same object for every instantiation of with_manifest_lock.
  static std::mutex m;
  return m;
}

std::atomic<bool>& manifest_poisoned() {
  static std::atomic<bool> poisoned{false};
  return poisoned;
}

Status validate_profile_and_provider(std::string_view profile_id, std::string_view provider_id) {
  if (profile_id.empty() || provider_id.empty()) return fail("identifier_empty");
  for (auto id : {profile_id, provider_id}) {
    if (id.find(':') != std::string_view::npos) return fail("identifier_contains_colon");
  }
  // Sizes are bytes, not characters: a provider id of 64 bytes passes, one of 65 fails.
  if (provider_id.size() > 64 || profile_id.size() > 128) return fail("identifier_too_long");
  return {};
}

Status validate_identifiers(std::string_view profile_id, std::string_view provider_id, std::string_view key_name) {
  if (profile_id.empty() || provider_id.empty() || key_name.empty()) return fail("identifier_empty");
  for (auto id : {profile_id, provider_id, key_name}) {
    if (id.find(':') != std::string_view::npos) return fail("identifier_contains_colon");
  }
  if (provider_id.size() > 64 || profile_id.size() > 128 || key_name.size() > 64) return fail("identifier_too_long");
  for (char c : key_name) {
    // Bytes from 0x80 up fail whether char is signed (negative, so below 0x20) or unsigned (above
    // 0x7E).
    if (c < 0x20 || c > 0x7E) return fail("key_name_unprintable");
  }
  return {};
}

std::string target_for_entry(std::string_view profile_id, std::string_view provider_id, std::string_view key_name) {
  std::string material;
  material.reserve(profile_id.size() + provider_id.size() + key_name.size() + 2);
  // The NUL marks where one part ends: without it, profile "ab" with provider "c" would hash like
  // "a" with "bc". Changing this layout would leave stored secrets under targets no longer
  // computed.
  material.append(profile_id).push_back('\0');
  material.append(provider_id).push_back('\0');
  material.append(key_name);
  return "zarn-vantor/providers/v1/" + crypto::sha256_hex(material);
}

std::string secret_err_to_get_error_string(const SecretError& e) {
  using K = SecretError::Kind;
  switch (e.kind) {
    case K::NotFound:
      // Fixed text; the store's own detail is dropped here.
      return "secret_get_failed:No matching entry found in secure storage";
    case K::WriteFailed:
      return "secret_get_failed:write_during_get:" + e.detail;
    case K::ReadFailed:
      return "secret_get_failed:" + e.detail;
    case K::DeleteFailed:
      return "secret_get_failed:delete_during_get:" + e.detail;
    case K::BackendError:
      // Same prefix as in the set variant, so a backend failure reads alike from both operations.
      return "secret_backend_error:" + e.detail;
    case K::InvalidInput:
      return "secret_get_failed:" + e.detail;
  }
  // Reached only by a kind outside the cases above.
  return "secret_get_failed:" + e.detail;
}

std::string secret_err_to_set_error_string(const SecretError& e) {
  using K = SecretError::Kind;
  switch (e.kind) {
    case K::NotFound:
      return "secret_set_failed:unexpected_notfound_on_set";
    case K::WriteFailed:
      return "secret_set_failed:" + e.detail;
    case K::ReadFailed:
      return "secret_set_failed:read_during_set:" + e.detail;
    case K::DeleteFailed:
      return "secret_set_failed:delete_during_set:" + e.detail;
    case K::BackendError:
      return "secret_backend_error:" + e.detail;
    case K::InvalidInput:
      return "secret_set_failed:" + e.detail;
  }
  return "secret_set_failed:" + e.detail;
}

}  // namespace zv::services::provider_keys
