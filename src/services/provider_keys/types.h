#pragma once
// Records of the key manifest: which provider keys each profile has stored,
// which one is active per provider, and how each last fared when probed. The
// secrets themselves live in the secret store, never here.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace zv::services::provider_keys {

enum class ValidationStatus { Unknown, Reachable, AuthFailed, Unreachable };

std::string_view to_string(ValidationStatus s);
Result<ValidationStatus> validation_status_from_json(const Json& v);

struct KeyManifestEntry {
  std::string profile_id;
  std::string provider_id;
  std::string key_name;
  int64_t created_at_ms = 0;
  std::optional<int64_t> last_validated_at_ms;
  ValidationStatus last_validation_status = ValidationStatus::Unknown;
};

struct ActiveKeyRef {
  std::string profile_id;
  std::string provider_id;
  std::string key_name;
};

struct KeyManifest {
  uint32_t schema_version = 1;
  std::vector<KeyManifestEntry> entries;
  std::vector<ActiveKeyRef> active_keys;
};

struct PruneReport {
  uint64_t checked = 0;
  std::vector<std::string> pruned;  // "{providerId}/{keyName}"
  uint64_t kept = 0;
};

// Records in declaration order, every key written (null for an absent time).
Json to_json(const KeyManifestEntry& e);
Json to_json(const ActiveKeyRef& r);
Json to_json(const KeyManifest& m);
Json to_json(const PruneReport& r);

// Strict reads; errors are the reader's messages ("missing field `keyName`").
Result<KeyManifestEntry> entry_from_json(const Json& v);
Result<ActiveKeyRef> active_key_from_json(const Json& v);
Result<KeyManifest> manifest_from_json(const Json& v);

}  // namespace zv::services::provider_keys
