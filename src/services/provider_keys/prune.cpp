#include "services/provider_keys/prune.h"

#include <cstdio>
#include <set>

#include "services/provider_keys/store.h"
#include "services/secret_store/linux.h"

namespace zv::services::provider_keys::prune {

using secret_store::SecretError;
using secret_store::linux_store::KeyringLinuxStore;

Result<PruneReport> prune_orphaned_manifest_entries(const std::filesystem::path& dir, std::string_view profile_id) {
  if (profile_id.empty()) return fail("identifier_empty");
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
      if (secret.error().kind == SecretError::Kind::NotFound) {
        orphans.emplace_back(e.provider_id, e.key_name);
        continue;
      }
      ++report.kept;
      std::fprintf(stderr, "[prune] keeping entry %s/%s -- vault probe returned non-NotFound error: %s\n",
                   e.provider_id.c_str(), e.key_name.c_str(), secret.error().display().c_str());
    }
    if (orphans.empty()) return report;

    std::set<std::pair<std::string, std::string>> gone(orphans.begin(), orphans.end());
    auto is_orphan = [&](const auto& x) {
      return x.profile_id == profile_id && gone.count({x.provider_id, x.key_name}) != 0;
    };
    std::erase_if(manifest.entries, is_orphan);
    std::erase_if(manifest.active_keys, is_orphan);
    ZV_TRY(write_manifest(dir, manifest));

    for (const auto& [provider, name] : orphans) report.pruned.push_back(provider + "/" + name);
    std::fprintf(stderr, "[prune] profile=%.*s checked=%llu pruned=%zu kept=%llu\n",
                 static_cast<int>(profile_id.size()), profile_id.data(),
                 static_cast<unsigned long long>(report.checked), report.pruned.size(),
                 static_cast<unsigned long long>(report.kept));
    return report;
  });
}

}  // namespace zv::services::provider_keys::prune
