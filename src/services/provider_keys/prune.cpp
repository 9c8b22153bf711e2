/*
 * Drops one profile's manifest entries whose secret no longer exists, together with the active
 * references to them. It first asks the secret store about each entry and collects the orphans,
 * then erases them in a single manifest write and reports the counts.
 */
#include "services/provider_keys/prune.h"

#include <set>

#include "base/log_line.h"
#include "base/quoted.h"
#include "services/provider_keys/store.h"
#include "services/secret_store/linux.h"

namespace zv::services::provider_keys::prune {

using secret_store::SecretError;
using secret_store::linux_store::KeyringLinuxStore;

Result<PruneReport> prune_orphaned_manifest_entries(const std::filesystem::path& dir, std::string_view profile_id) {
  if (profile_id.empty()) return fail("identifier_empty");
  // Held across the store lookups too, since a key added between the read and the write would
  // otherwise be lost.
  return with_manifest_lock(dir, [&]() -> Result<PruneReport> {
    ZV_TRY(manifest, read_manifest(dir));
    PruneReport report;
    std::vector<std::pair<std::string, std::string>> orphans;
    KeyringLinuxStore store(dir);
    for (const auto& e : manifest.entries) {
      if (e.profile_id != profile_id) continue;
      ++report.checked;
      auto secret = store.get(target_for_entry(profile_id, e.provider_id, e.key_name));
      if (secret) {
        ++report.kept;
        continue;
      }
      // Only NotFound proves the secret is gone; after another error it may still be there, so the
      // entry stays and counts as kept. Five entries with three readable, one missing and one
      // failing give checked 5, kept 4, pruned 1.
      if (secret.error().kind == SecretError::Kind::NotFound) {
        orphans.emplace_back(e.provider_id, e.key_name);
        continue;
      }
      ++report.kept;
      write_log_line("[prune] keeping entry " + quoted_json(e.provider_id) + "/" + quoted_json(e.key_name) +
                     " -- vault probe returned non-NotFound error: " + secret.error().display());
    }
    if (orphans.empty()) return report;

    std::set<std::pair<std::string, std::string>> gone(orphans.begin(), orphans.end());
    auto is_orphan = [&](const auto& x) {
      // The profile is compared as well, so another profile's key with the same provider and name
      // survives.
      return x.profile_id == profile_id && gone.count({x.provider_id, x.key_name}) != 0;
    };
    std::erase_if(manifest.entries, is_orphan);
    std::erase_if(manifest.active_keys, is_orphan);
    ZV_TRY(write_manifest(dir, manifest));

    // Filled after the write, in manifest order, so it lists only removals that were saved.
    for (const auto& [provider, name] : orphans) report.pruned.push_back(provider + "/" + name);
    write_log_line("[prune] profile=" + quoted_json(profile_id) + " checked=" + std::to_string(report.checked) +
                   " pruned=" + std::to_string(report.pruned.size()) + " kept=" + std::to_string(report.kept));
    return report;
  });
}

}  // namespace zv::services::provider_keys::prune
