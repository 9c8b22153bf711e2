#include "services/external_http/turn_record.h"

#include "state/audit_vault.h"

namespace zv::services::external_http {

namespace {

namespace vault = state::audit_vault;

constexpr const char* kStoppedAtShutdown = "stopped_at_shutdown";

std::string stream_run_key(std::string_view turn_id) { return "external_chat:" + std::string(turn_id); }

vault::AuditSealRequest turn_seal(const char* event_type, const std::string& provider_id, const std::string& model,
                                  const Json& payload) {
  vault::AuditSealRequest req;
  req.event_type = event_type;
  req.active_model_hash = vault::hash_text("model:" + provider_id + "/" + model);
  req.route_model_hash = vault::hash_text("route:external");
  req.payload_hash = vault::hash_text(dump_sorted_compact(payload));
  req.risk_tier = "low";
  req.approved = true;
  return req;
}

uint64_t ms_since(std::chrono::steady_clock::time_point from) {
  auto elapsed = std::chrono::steady_clock::now() - from;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

}  // namespace

void TurnProgress::saw(const Json& item) {
  if (item.is_object() && item.value("kind", "") == "text_chunk") text_chunks.fetch_add(1);
}

std::string send_run_key(std::string_view turn_id) { return "ai_chat_send:" + std::string(turn_id); }

bool follow_leaving_request(AppHandle& app, const std::string& turn_id, const std::string& provider_id,
                            const std::string& model, std::shared_ptr<TurnProgress> progress) {
  // The send as the core knows it: which turn, to whom; the page's own seal
  // carries the rest (the filter's hashes and counts), which the core never
  // sees.
  Json sent = Json::object();
  sent["externalModelId"] = model;
  sent["externalProviderId"] = provider_id;
  sent["interactionId"] = turn_id;
  sent["reason"] = "request_left_before_shutdown";
  sent["routeDestination"] = "external";
  auto send_at_shutdown = [=] { return turn_seal(kSendEvent, provider_id, model, sent); };
  auto stop_at_shutdown = [=] {
    Json p = Json::object();
    p["duration_ms"] = ms_since(progress->left);
    p["pipeline_stage"] = kExternalStage;
    p["protocol"] = kExternalProtocol;
    p["provider"] = provider_id;
    p["reason"] = kStoppedAtShutdown;
    p["request_id"] = turn_id;
    p["tokens_emitted"] = progress->text_chunks.load();
    return turn_seal("audit.inference.aborted", provider_id, model, p);
  };
  // The send before the stop, as they happened.
  return vault::follow_runs(app, {{send_run_key(turn_id), std::move(send_at_shutdown)},
                                  {stream_run_key(turn_id), std::move(stop_at_shutdown)}})
      .has_value();
}

void stream_ended(AppHandle& app, const std::string& turn_id) { vault::unfollow_run(app, stream_run_key(turn_id)); }

void run_recorded_turn(AppHandle& app, const std::filesystem::path& app_data_dir, const ChatRequest& request,
                       ChatAdapter& adapter, const EmitFn& emit, ChatStreamOptions options) {
  auto progress = std::make_shared<TurnProgress>();
  options.before_send = [&app, &request, &adapter, progress] {
    progress->left = std::chrono::steady_clock::now();
    return follow_leaving_request(app, request.turn_id, adapter.provider_id(), request.model, progress);
  };
  run_chat_stream(
      app_data_dir, request, adapter,
      [&emit, progress](const Json& item) {
        progress->saw(item);
        return emit(item);
      },
      options);
  stream_ended(app, request.turn_id);
}

}  // namespace zv::services::external_http
