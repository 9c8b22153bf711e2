/*
 * Adds, removes, activates, reads and lists provider keys, whose data is split between a manifest
 * (entries and active references) and a secret store addressed by a target name built from
 * profile, provider and key name. A change checks its ids, then under the lock reads the manifest,
 * edits that copy in memory and writes it back, so an early return leaves the file as it was.
 * Adding stores the secret before the entry and removing drops the entry before the secret, so an
 * interruption between the two steps leaves a stray secret rather than an entry without one.
 */
#include "services/provider_keys/lookup.h"

#include <chrono>

#include "base/data_dir.h"
#include "base/log_line.h"
#include "base/quoted.h"
#include "services/provider_keys/store.h"
#include "services/secret_store/linux.h"

namespace zv::services::provider_keys::lookup {

using secret_store::linux_store::KeyringLinuxStore;

namespace {

// Counted per profile and provider before the new key is added: with three stored a fourth is
// accepted, with four the next is refused.
constexpr std::size_t kMaxKeysPerProvider = 4;

// Generic because manifest entries and active references carry the same three id fields, and both
// lists are searched and erased with it.
bool same_key(const auto& x, std::string_view profile_id, std::string_view provider_id, std::string_view key_name) {
  return x.profile_id == profile_id && x.provider_id == provider_id && x.key_name == key_name;
}

bool same_provider(const auto& x, std::string_view profile_id, std::string_view provider_id) {
  return x.profile_id == profile_id && x.provider_id == provider_id;
}

}  // namespace

int64_t now_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

Result<KeyManifestEntry> set_provider_key(const fs::path& dir, std::string_view profile_id,
                                          std::string_view provider_id, std::string_view key_name,
                                          std::string_view secret) {
  ZV_TRY(validate_identifiers(profile_id, provider_id, key_name));
  if (secret.empty()) return fail("key_value_empty");
  return with_manifest_lock(dir, [&]() -> Result<KeyManifestEntry> {
    ZV_TRY(manifest, read_manifest(dir));
    std::size_t same_provider_count = 0;
    for (const auto& e : manifest.entries) {
      // A stored key is never overwritten: replacing it takes a removal first. The test sits
      // inside the loop, ahead of the limit, so repeating an existing name when four keys are
      // stored gives "duplicate_key_name" and not "max_keys_reached".
      if (same_key(e, profile_id, provider_id, key_name)) return fail("duplicate_key_name");
      if (same_provider(e, profile_id, provider_id)) ++same_provider_count;
    }
    if (same_provider_count >= kMaxKeysPerProvider) return fail("max_keys_reached");

    std::string target = target_for_entry(profile_id, provider_id, key_name);
    KeyringLinuxStore store(dir);
    // If the secret cannot be stored, the manifest has not been written yet and nothing needs
    // undoing.
    if (auto st = store.set(target, secret); !st) return fail(secret_err_to_set_error_string(st.error()));

    // A new key starts with no validation time and status Unknown until record_validation_result
    // fills them in. It is not made active here either; that takes set_active_key.
    KeyManifestEntry entry{std::string(profile_id), std::string(provider_id), std::string(key_name), now_ms(),
                           std::nullopt, ValidationStatus::Unknown};
    manifest.entries.push_back(entry);
    if (auto st = write_manifest(dir, manifest); !st) {
      // No entry points at the secret, so it must not stay behind.
      (void)KeyringLinuxStore(dir).remove(target);
      // The caller gets the manifest error whether or not the removal above worked.
      return fail(st.error());
    }
    return entry;
  });
}

Status remove_provider_key(const fs::path& dir, std::string_view profile_id, std::string_view provider_id,
                           std::string_view key_name) {
  if (auto st = validate_identifiers(profile_id, provider_id, key_name); !st) return st;
  return with_manifest_lock(dir, [&]() -> Status {
    ZV_TRY(manifest, read_manifest(dir));
    auto removed = std::erase_if(manifest.entries, [&](const auto& e) { return same_key(e, profile_id, provider_id, key_name); });
    if (removed == 0) return fail("entry_not_found");
    // The active reference has to go in the same write, or the active list would name a key that
    // has no entry. No other key of the provider is promoted in its place.
    std::erase_if(manifest.active_keys, [&](const auto& r) { return same_key(r, profile_id, provider_id, key_name); });
    // A failure here returns before the secret is touched, so the key stays whole and the removal
    // can be repeated.
    if (auto st = write_manifest(dir, manifest); !st) return st;
    // The key is gone from the manifest either way; a secret that cannot be
    // deleted is reported (by its provider and name only) so it is not
    // silently left on disk.
    auto del = KeyringLinuxStore(dir).remove(target_for_entry(profile_id, provider_id, key_name));
    // NotFound means the secret was already absent, which is the state wanted, so it is not
    // logged.
    if (!del && del.error().kind != secret_store::SecretError::Kind::NotFound) {
      write_log_line("[provider_keys] secret of removed key " + quoted_json(provider_id) + "/" + quoted_json(key_name) +
                     " could not be deleted: " + del.error().display());
    }
    return {};
  });
}

Result<ActiveKeyRef> set_active_key(const fs::path& dir, std::string_view profile_id, std::string_view provider_id,
                                    std::string_view key_name) {
  ZV_TRY(validate_identifiers(profile_id, provider_id, key_name));
  return with_manifest_lock(dir, [&]() -> Result<ActiveKeyRef> {
    ZV_TRY(manifest, read_manifest(dir));
    bool exists = false;
    for (const auto& e : manifest.entries) exists = exists || same_key(e, profile_id, provider_id, key_name);
    // An active reference may only point at an entry in the manifest.
    if (!exists) return fail("entry_not_found");
    // Erasing by provider, not by full key, keeps at most one active key per profile and provider:
    // with "a" active, activating "b" drops "a" and appends "b". Activating the same key again
    // just replaces its reference.
    std::erase_if(manifest.active_keys, [&](const auto& r) { return same_provider(r, profile_id, provider_id); });
    ActiveKeyRef ref{std::string(profile_id), std::string(provider_id), std::string(key_name)};
    manifest.active_keys.push_back(ref);
    ZV_TRY(write_manifest(dir, manifest));
    return ref;
  });
}

Status clear_active_key(const fs::path& dir, std::string_view profile_id, std::string_view provider_id) {
  // The clearing is sealed with the provider's id as given: it must be one
  // a key could have.
  ZV_TRY(validate_profile_and_provider(profile_id, provider_id));
  return with_manifest_lock(dir, [&]() -> Status {
    ZV_TRY(manifest, read_manifest(dir));
    auto removed =
        std::erase_if(manifest.active_keys, [&](const auto& r) { return same_provider(r, profile_id, provider_id); });
    // Clearing when nothing is active succeeds and leaves the file unwritten.
    if (removed == 0) return {};
    return write_manifest(dir, manifest);
  });
}

Result<std::string> get_provider_key(const fs::path& dir, std::string_view profile_id, std::string_view provider_id,
                                     std::string_view key_name) {
  ZV_TRY(validate_identifiers(profile_id, provider_id, key_name));
  // The manifest is not consulted and no lock is taken: the ids alone form the target, so the
  // answer depends only on the secret store.
  auto secret = KeyringLinuxStore(dir).get(target_for_entry(profile_id, provider_id, key_name));
  if (!secret) return fail(secret_err_to_get_error_string(secret.error()));
  return std::move(*secret);
}

Result<std::vector<KeyManifestEntry>> list_provider_keys_for_profile(const fs::path& dir, std::string_view profile_id) {
  if (profile_id.empty()) return fail("identifier_empty");
  ZV_TRY(manifest, read_manifest(dir));
  std::vector<KeyManifestEntry> out;
  for (auto& e : manifest.entries) {
    // The manifest was read for this call alone, so matching entries can be moved out of it. They
    // keep the manifest's order, and a profile without keys gets an empty list, not an error.
    if (e.profile_id == profile_id) out.push_back(std::move(e));
  }
  return out;
}

Result<std::vector<ActiveKeyRef>> list_active_keys_for_profile(const fs::path& dir, std::string_view profile_id) {
  if (profile_id.empty()) return fail("identifier_empty");
  ZV_TRY(manifest, read_manifest(dir));
  std::vector<ActiveKeyRef> out;
  for (auto& r : manifest.active_keys) {
    if (r.profile_id == profile_id) out.push_back(std::move(r));
  }
  return out;
}

Result<KeyManifestEntry> record_validation_result(const fs::path& dir, std::string_view profile_id,
                                                  std::string_view provider_id, std::string_view key_name,
                                                  ValidationStatus status) {
  ZV_TRY(validate_identifiers(profile_id, provider_id, key_name));
  return with_manifest_lock(dir, [&]() -> Result<KeyManifestEntry> {
    ZV_TRY(manifest, read_manifest(dir));
    int64_t now = now_ms();
    for (auto& e : manifest.entries) {
      if (!same_key(e, profile_id, provider_id, key_name)) continue;
      // Set for every status, failures included, so it tells when the key was last tested, not
      // when it last passed.
      e.last_validated_at_ms = now;
      e.last_validation_status = status;
      KeyManifestEntry copy = e;
      ZV_TRY(write_manifest(dir, manifest));
      // Returned only once the write has succeeded, so the caller never sees a result that was not
      // saved.
      return copy;
    }
    return fail("entry_not_found");
  });
}

Result<std::vector<ActiveKeyRef>> list_active_keys_for_profile(std::string_view profile_id) {
  // Tested before the directory is looked up, so a bad argument gives the same error whatever the
  // environment.
  if (profile_id.empty()) return fail("identifier_empty");
  auto dir = resolve_app_data_dir();
  if (!dir) return fail(std::string(kNoDataDirError));
  return list_active_keys_for_profile(*dir, profile_id);
}

Result<std::string> get_provider_key(std::string_view profile_id, std::string_view provider_id,
                                     std::string_view key_name) {
  ZV_TRY(validate_identifiers(profile_id, provider_id, key_name));
  auto dir = resolve_app_data_dir();
  // Differs from the list overload above, which answers with kNoDataDirError for the same
  // condition; callers that compare error text must know both.
  if (!dir) return fail("secret_backend_error:HOME not set");
  return get_provider_key(*dir, profile_id, provider_id, key_name);
}

}  // namespace zv::services::provider_keys::lookup
