/*
 * Turns audit records into JSON and JSON requests into checked records, and seals events whose
 * payload stays readable. A request is read by shape first and then held to the size and id rules.
 * For a readable payload the texts are quoted, the compact form is measured and hashed, the seal
 * is made, and the same text is then stored under the seal's hash.
 */
#include "state/audit_json.h"

#include <optional>
#include <string>
#include <utility>

#include "base/ids.h"
#include "base/log_line.h"
#include "base/quoted.h"
#include "base/strict_reader.h"
#include "state/audit_meta.h"
#include "state/audit_vault.h"

namespace zv::state::audit_vault {

namespace {

// The seven hashes both records carry, in the order the chain line has them.
void put_hashes(Json& j, const AuditEntry& e) {
  j["deviceHash"] = e.device_hash;
  j["authenticatorHash"] = e.authenticator_hash;
  j["activeModelHash"] = e.active_model_hash;
  j["routeModelHash"] = e.route_model_hash;
  j["timestampHash"] = e.timestamp_hash;
  j["payloadHash"] = e.payload_hash;
  j["previousHash"] = e.previous_hash;
}

}  // namespace

Json entry_to_json(const AuditEntry& e) {
  Json j = Json::object();
  j["schemaVersion"] = e.schema_version;
  j["eventType"] = e.event_type;
  // Beyond 64 bits the JSON value can only be a floating-point number; it is
  // the same number the page reads from the digits.
  if (e.timestamp_digits.empty()) j["timestampMs"] = e.timestamp_ms;
  else j["timestampMs"] = std::stod(e.timestamp_digits);
  put_hashes(j, e);
  j["riskTier"] = e.risk_tier;
  j["approved"] = e.approved;
  j["sealHash"] = e.seal_hash;
  return j;
}

// Compared with a chain line, this drops schemaVersion, riskTier and approved and adds the chain
// position and byte count, which makes 13 - 3 + 2 = 12 keys.
Json result_to_json(const AuditSealResult& r) {
  const AuditEntry& e = r.entry;
  Json j = Json::object();
  j["eventType"] = e.event_type;
  j["timestampMs"] = e.timestamp_ms;
  put_hashes(j, e);
  j["sealHash"] = e.seal_hash;
  j["chainPosition"] = r.chain_position;
  j["bytesWritten"] = r.bytes_written;
  return j;
}

Result<AuditSealRequest> request_from_json(const Json& j) {
  static const strict::Record kRequest{"AuditSealRequest",
                                       {
                                           strict::required("eventType", strict::string()),
                                           strict::optional("profileId", strict::string()),
                                           strict::optional("authenticatorHash", strict::string()),
                                           strict::optional("activeModelHash", strict::string()),
                                           strict::optional("routeModelHash", strict::string()),
                                           strict::optional("payloadHash", strict::string()),
                                           strict::optional("riskTier", strict::string()),
                                           strict::optional("approved", strict::boolean()),
                                       }};
  ZV_TRY(rec, strict::read_ipc(kRequest, j));
  auto text = [&](const char* key) -> std::optional<std::string> {
    const Json& v = rec.at(key);
    // Null becomes nullopt, which stays distinct from an empty string.
    if (v.is_null()) return std::nullopt;
    return v.get<std::string>();
  };
  AuditSealRequest r;
  r.event_type = rec.at("eventType").get<std::string>();
  r.profile_id = text("profileId");
  r.authenticator_hash = text("authenticatorHash");
  r.active_model_hash = text("activeModelHash");
  r.route_model_hash = text("routeModelHash");
  r.payload_hash = text("payloadHash");
  r.risk_tier = text("riskTier");
  // Null leaves `approved` unset, so a caller that said nothing can be told from one that sent
  // false.
  if (const Json& a = rec.at("approved"); !a.is_null()) r.approved = a.get<bool>();
  ZV_TRY(check_request(r));
  return r;
}

Status check_request(const AuditSealRequest& r) {
  ZV_TRY(ids::event_type(r.event_type));
  if (r.profile_id) ZV_TRY(ids::profile_id(*r.profile_id));
  const std::pair<const char*, const std::optional<std::string>*> texts[] = {
      {"authenticatorHash", &r.authenticator_hash}, {"activeModelHash", &r.active_model_hash},
      {"routeModelHash", &r.route_model_hash},     {"payloadHash", &r.payload_hash},
      {"riskTier", &r.risk_tier}};
  for (const auto& [key, value] : texts) {
    // The limit counts bytes, not characters: 4096 bytes pass and 4097 are refused, so a text of
    // two-byte characters is full at 2048 of them.
    if (*value && (*value)->size() > kMaxSealTextBytes) {
      return fail(std::string(key) + " of " + std::to_string((*value)->size()) + " bytes, longer than " +
                  std::to_string(kMaxSealTextBytes));
    }
  }
  return {};
}

namespace {

// Rewrites the value in place, descending through arrays and objects. Iterating an object yields
// its values, so keys stay as given, as do numbers, booleans and nulls.
void quote_texts(Json& value) {
  if (value.is_string()) {
    value = quoted_part(value.get_ref<const std::string&>());
  } else if (value.is_structured()) {
    for (auto& item : value) quote_texts(item);
  }
}

}  // namespace

// Takes its own copy to quote, then follows the same two steps as seal_readable, so for an equal
// payload hash_text of this result is the payload hash sealed there.
std::string readable_payload_text(Json payload) {
  quote_texts(payload);
  return dump_sorted_compact(payload);
}

Result<AuditSealResult> seal_readable(AppHandle& app, AuditSealRequest req, Json payload) {
  if (!payload.is_object()) return fail("Audit payload must be a JSON object");
  quote_texts(payload);
  std::string text = dump_sorted_compact(payload);
  // Measured after quoting, on the exact text that would be stored, and before sealing, so an
  // oversized payload leaves nothing in the chain.
  if (text.size() > kMaxReadablePayloadBytes)
    return fail("Audit payload exceeds " + std::to_string(kMaxReadablePayloadBytes) + " bytes (was " +
                std::to_string(text.size()) + " bytes)");
  // Replaces whatever payload hash the request carried. The hash covers the very bytes handed to
  // append_meta below, which lets a stored payload be checked against its seal.
  req.payload_hash = hash_text(text);
  ZV_TRY(sealed, seal(app, std::move(req), payload));
  // Has to come after the seal, because the meta line is keyed by the new seal hash. A failure
  // here is only logged and the caller still gets the sealed result.
  if (auto meta = audit_meta::append_meta(app, sealed.entry.seal_hash, text); !meta) {
    write_log_line("[audit_vault] meta line not written: " + meta.error());
  }
  return sealed;
}

Result<std::optional<Json>> readable_payload_from_json(const Json& j) {
  // A request that is not an object, such as the array form, counts as having no payload, just
  // like a missing or null one.
  auto it = j.is_object() ? j.find("payload") : j.end();
  if (it == j.end() || it->is_null()) return std::optional<Json>();
  if (!it->is_object()) return fail("payload: " + jsonread::invalid_type(*it, "an object"));
  // A null payloadHash is no conflict: {"payload":{},"payloadHash":null} answers the empty object,
  // while an empty string in its place is refused.
  if (auto hash = j.find("payloadHash"); hash != j.end() && !hash->is_null())
    return fail("payloadHash and payload exclude each other: the seal hashes the payload");
  return std::optional<Json>(*it);
}

}  // namespace zv::state::audit_vault
