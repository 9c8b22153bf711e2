#include <cmath>

#include "commands/privacy_filter/types.h"
#include "commands/dispatcher.h"
#include "base/crypto.h"
#include "base/json_members.h"
#include "base/log_line.h"
#include "services/external_http/turn_record.h"
#include "state/audit_meta.h"
#include "state/audit_json.h"
#include "state/audit_vault.h"

namespace zv::commands::privacy_filter {

namespace {

// The payload that is hashed into the seal and stored as its meta line. Its
// keys are sorted when it is written, so insertion order does not matter.
Json seal_payload(const PrivacyFilterSealRequest& r) {
  Json p = Json::object();
  p["inferenceModel"] = r.inference_model;
  p["scrubberModel"] = r.scrubber_model;
  p["routeDestination"] = r.route_destination;
  p["userPiiBypass"] = r.user_pii_bypass;
  if (r.injection_guard_model != "INJECTION_GUARD_OFF") {
    p["injectionGuardModel"] = r.injection_guard_model;
    if (r.injection_verdict) p["injectionVerdict"] = *r.injection_verdict;
    if (r.injection_confidence && std::isfinite(*r.injection_confidence))
      p["injectionConfidence"] = static_cast<double>(*r.injection_confidence);
  }
  auto put = [&](const char* key, const auto& value) {
    if (value) p[key] = *value;
  };
  put("interactionId", r.interaction_id);
  put("sessionId", r.session_id);
  put("cleanQueryHash", r.clean_query_hash);
  put("queryHash", r.query_hash);
  put("roundtripMapHash", r.roundtrip_map_hash);
  put("piiCount", r.pii_count);
  if (r.category_counts) {
    jsonmembers::MapBuilder counts;
    for (const auto& [label, n] : *r.category_counts) counts[label] = n;
    p["categoryCounts"] = std::move(counts).take();
  }
  if (r.active_layer_manifest) p["activeLayerManifest"] = services::privacy_filter::manifest_to_json(*r.active_layer_manifest);
  put("stagesExecuted", r.stages_executed);
  put("piiCountInbound", r.pii_count_inbound);
  put("personaId", r.persona_id);
  put("externalModelId", r.external_model_id);
  put("externalProviderId", r.external_provider_id);
  put("webSearchPayload", r.web_search_payload);
  return p;
}

}  // namespace

CmdResult privacy_filter_seal_event(CommandContext& ctx) {
  ZV_TRY(raw, ctx.args.value("request"));
  auto req = read_seal_request(raw);
  if (!req) return fail_json(ctx.args.error("request", req.error()));

  using crypto::sha256_hex;
  state::audit_vault::AuditSealRequest seal;
  seal.event_type = req->event_type;
  seal.profile_id = req->profile_id;
  seal.authenticator_hash = req->authenticator_hash;
  seal.active_model_hash = sha256_hex("inference:" + req->inference_model);
  seal.route_model_hash = sha256_hex("route:" + req->route_destination);
  std::string payload;
  try {
    payload = dump_sorted_compact(seal_payload(*req));
  } catch (const std::exception& e) {
    return fail_json(std::string("payload serialize: ") + e.what());
  }
  seal.payload_hash = sha256_hex(payload);
  seal.risk_tier = req->risk_tier;
  seal.approved = req->approved;

  // A turn's send or receipt ends the core's watch of what it records (the
  // request, the search), in the one step that seals it: should the shutdown
  // have begun first, it recorded them, and this one is refused; never both.
  const auto recorded = req->interaction_id
                            ? services::external_http::runs_recorded_by(req->event_type, *req->interaction_id)
                            : std::vector<std::string>{};
  ZV_TRY(sealed, recorded.empty() ? state::audit_vault::seal(ctx.app, std::move(seal))
                                  : state::audit_vault::seal_recording_runs(ctx.app, recorded, std::move(seal)));
  // The chain line is already written, so the answer stays the seal: an error
  // here would invite the interface to seal the same event twice. The missing
  // meta line is reported on standard error instead of passing silently.
  if (auto meta = state::audit_meta::append_meta(ctx.app, sealed.entry.seal_hash, payload); !meta) {
    write_log_line("[privacy_filter_seal_event] meta line not written: " + meta.error());
  }
  return state::audit_vault::result_to_json(sealed);
}

}  // namespace zv::commands::privacy_filter
