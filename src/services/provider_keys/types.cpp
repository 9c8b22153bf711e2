/*
 * Converts manifest records to JSON and back, and prune reports to JSON only. A read starts in
 * manifest_from_json, which hands list elements to entry_from_json and active_key_from_json;
 * ZV_TRY returns the first failure upwards. Writers and readers spell the member names separately,
 * so a rename has to be made in both, or stored manifests stop matching.
 */
#include "services/provider_keys/types.h"

#include "base/json_read.h"
#include "base/strict_reader.h"

namespace zv::services::provider_keys {

using strict::Fields;

// These words are stored in the manifest and matched again on reading, so changing one makes
// entries already written with it unreadable.
std::string_view to_string(ValidationStatus s) {
  switch (s) {
    case ValidationStatus::Unknown:
      return "unknown";
    case ValidationStatus::Reachable:
      return "reachable";
    case ValidationStatus::AuthFailed:
      return "auth_failed";
    case ValidationStatus::Unreachable:
      return "unreachable";
  }
  return "unknown";
}

Result<ValidationStatus> validation_status_from_json(const Json& v) {
  if (!v.is_string()) return fail(jsonread::invalid_type(v, "a ValidationStatus"));
  const auto& s = v.get_ref<const std::string&>();
  // Comparing with to_string keeps reading and writing on the same words. A new status must be
  // added to this list too, or it could be written but not read back. The match is exact:
  // "Reachable" is refused.
  for (auto st : {ValidationStatus::Unknown, ValidationStatus::Reachable, ValidationStatus::AuthFailed,
                  ValidationStatus::Unreachable}) {
    if (s == to_string(st)) return st;
  }
  return fail(jsonread::unknown_variant(s, "one of `unknown`, `reachable`, `auth_failed`, `unreachable`"));
}

Json to_json(const KeyManifestEntry& e) {
  Json j = Json::object();
  j["profileId"] = e.profile_id;
  j["providerId"] = e.provider_id;
  j["keyName"] = e.key_name;
  j["createdAtMs"] = e.created_at_ms;
  // Both branches are wrapped in Json to give the conditional one type. A stored time of 0 is
  // written as 0, distinct from null.
  j["lastValidatedAtMs"] = e.last_validated_at_ms ? Json(*e.last_validated_at_ms) : Json(nullptr);
  j["lastValidationStatus"] = std::string(to_string(e.last_validation_status));
  return j;
}

Json to_json(const ActiveKeyRef& r) {
  Json j = Json::object();
  j["profileId"] = r.profile_id;
  j["providerId"] = r.provider_id;
  j["keyName"] = r.key_name;
  return j;
}

Json to_json(const KeyManifest& m) {
  Json j = Json::object();
  j["schemaVersion"] = m.schema_version;
  // Set to an array before the loop, so an empty manifest writes [] and not null.
  j["entries"] = Json::array();
  for (const auto& e : m.entries) j["entries"].push_back(to_json(e));
  j["activeKeys"] = Json::array();
  for (const auto& r : m.active_keys) j["activeKeys"].push_back(to_json(r));
  return j;
}

Json to_json(const PruneReport& r) {
  Json j = Json::object();
  j["checked"] = r.checked;
  j["pruned"] = r.pruned;
  j["kept"] = r.kept;
  return j;
}

Result<KeyManifestEntry> entry_from_json(const Json& v) {
  ZV_TRY(rec, Fields::open(v, "KeyManifestEntry",
                           {"profileId", "providerId", "keyName", "createdAtMs", "lastValidatedAtMs",
                            "lastValidationStatus"}));
  KeyManifestEntry e;
  // The order of these reads decides which error is reported: with keyName and createdAtMs both
  // missing, the message is about keyName.
  ZV_TRY(profile, rec.required("profileId", &jsonread::as_string));
  ZV_TRY(provider, rec.required("providerId", &jsonread::as_string));
  ZV_TRY(name, rec.required("keyName", &jsonread::as_string));
  ZV_TRY(created, rec.required("createdAtMs", &jsonread::as_i64));
  // The one optional member, as to_json writes null for an entry without a validation time.
  ZV_TRY(validated, rec.optional("lastValidatedAtMs", &jsonread::as_i64));
  ZV_TRY(status, rec.required("lastValidationStatus", &validation_status_from_json));
  e.profile_id = std::move(profile);
  e.provider_id = std::move(provider);
  e.key_name = std::move(name);
  e.created_at_ms = created;
  e.last_validated_at_ms = validated;
  e.last_validation_status = status;
  return e;
}

Result<ActiveKeyRef> active_key_from_json(const Json& v) {
  ZV_TRY(rec, Fields::open(v, "ActiveKeyRef", {"profileId", "providerId", "keyName"}));
  ZV_TRY(profile, rec.required("profileId", &jsonread::as_string));
  ZV_TRY(provider, rec.required("providerId", &jsonread::as_string));
  ZV_TRY(name, rec.required("keyName", &jsonread::as_string));
  // Filled by position: the three strings must follow the declaration order of ActiveKeyRef, since
  // a swap would still compile.
  return ActiveKeyRef{std::move(profile), std::move(provider), std::move(name)};
}

Result<KeyManifest> manifest_from_json(const Json& v) {
  ZV_TRY(rec, Fields::open(v, "KeyManifest", {"schemaVersion", "entries", "activeKeys"}));
  KeyManifest m;
  // Without the member the default of 1 stands. A number that is present is kept as read, so 2
  // stays 2 and is written back as 2.
  if (const Json* sv = rec.find("schemaVersion")) {
    ZV_TRY(version, jsonread::as_u32(*sv));
    m.schema_version = version;
  }
  ZV_TRY(entries, rec.list("entries", &entry_from_json, false));
  ZV_TRY(active, rec.list("activeKeys", &active_key_from_json, false));
  m.entries = std::move(entries);
  m.active_keys = std::move(active);
  return m;
}

}  // namespace zv::services::provider_keys
