#include "services/external_http/turn_record.h"

#include <mutex>
#include <optional>

#include "services/external_http/brave_search.h"
#include "services/external_http/tavily_search.h"
#include "state/audit_vault.h"

namespace zv::services::external_http {

namespace {

namespace vault = state::audit_vault;

constexpr const char* kStoppedAtShutdown = "stopped_at_shutdown";

std::string stream_run_key(std::string_view turn_id) { return "external_chat:" + std::string(turn_id); }

// The core's records of a turn are kept readable beside the chain, as the
// page's are: which turn, to which provider, and why the core sealed them.
vault::RunEnd turn_seal(const char* event_type, const std::string& provider_id, const std::string& model,
                        Json payload) {
  vault::AuditSealRequest req;
  req.event_type = event_type;
  req.active_model_hash = vault::hash_text("model:" + provider_id + "/" + model);
  req.route_model_hash = vault::hash_text("route:external");
  req.risk_tier = "low";
  req.approved = true;
  return {std::move(req), std::move(payload)};
}

uint64_t ms_since(std::chrono::steady_clock::time_point from) {
  auto elapsed = std::chrono::steady_clock::now() - from;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

std::string search_run_key(std::string_view turn_id) { return "web_search:" + std::string(turn_id); }

// A search as the shutdown finds it: waiting for its answer since its query
// left, or ended, summed up as the page sums it up.
struct SearchProgress {
  std::chrono::steady_clock::time_point left = std::chrono::steady_clock::now();
  std::mutex mu;
  std::optional<Json> summary;
};

// The page's summary of a search (a turn's `webSearchPayload`): the answer's
// shape and counts; or no sources, the time it took and, for a failure
// other than a stop, its kind (a provider not configured counts as out of
// reach, as the page reads it).
Json search_summary(const SearchRequest& request, const SearchOutcome& outcome, const std::string& query_hash,
                    uint64_t elapsed_ms) {
  Json s = Json::object();
  if (outcome) {
    const SearchAdapterResponse& r = *outcome;
    s["providerId"] = r.provider_id;
    s["payloadShape"] = r.shape;
    s["queryScrubbedHash"] = query_hash;
    s["sourceCount"] = r.results.is_array() ? r.results.size() : 0;
    s["latencyMs"] = r.latency_ms;
    if (r.shape == "chunks") {
      s["chunkCount"] = r.chunks && r.chunks->is_array() ? r.chunks->size() : 0;
      if (r.token_budget_used) s["tokenBudgetUsed"] = *r.token_budget_used;
    }
    if (r.usage && r.usage->credits_consumed) s["creditsConsumed"] = *r.usage->credits_consumed;
    return s;
  }
  const AdapterError& e = outcome.error();
  s["providerId"] = request.provider_id;
  s["payloadShape"] = "snippets";
  s["queryScrubbedHash"] = query_hash;
  s["sourceCount"] = 0;
  s["latencyMs"] = elapsed_ms;
  if (e.kind == AdapterError::Kind::Network && e.detail == kStoppedDetail) return s;
  const std::string kind = e.kind == AdapterError::Kind::NotConfigured ? "network" : e.to_json()["kind"].get<std::string>();
  s["error"] = Json{{"kind", kind}, {"providerId", e.provider_id}};
  return s;
}

vault::RunEnd search_seal(const std::string& provider_id, const std::string& turn_id, SearchProgress& progress,
                          const std::string& query_hash) {
  Json summary;
  std::string reason = "query_left_before_shutdown";
  {
    std::lock_guard lock(progress.mu);
    if (progress.summary) summary = *progress.summary;
  }
  if (summary.is_null()) {
    summary = Json::object();
    summary["providerId"] = provider_id;
    summary["payloadShape"] = "snippets";
    summary["queryScrubbedHash"] = query_hash;
    summary["sourceCount"] = 0;
    summary["latencyMs"] = ms_since(progress.left);
    reason = kStoppedAtShutdown;
  }
  Json p = Json::object();
  p["interactionId"] = turn_id;
  p["reason"] = reason;
  p["webSearchPayload"] = std::move(summary);
  vault::AuditSealRequest req;
  req.event_type = kSearchSentEvent;
  req.active_model_hash = vault::hash_text("search:" + provider_id);
  req.route_model_hash = vault::hash_text("route:external");
  req.risk_tier = "low";
  req.approved = true;
  return {std::move(req), std::move(p)};
}

}  // namespace

void TurnProgress::saw(const Json& item) {
  if (item.is_object() && item.value("kind", "") == "text_chunk") text_chunks.fetch_add(1);
}

std::string send_run_key(std::string_view turn_id) { return "ai_chat_send:" + std::string(turn_id); }

std::vector<std::string> runs_recorded_by(std::string_view event_type, std::string_view turn_id) {
  if (event_type == kSendEvent) return {send_run_key(turn_id), search_run_key(turn_id)};
  if (event_type == kReceiveEvent) return {search_run_key(turn_id)};
  return {};
}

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

SearchOutcome run_recorded_search(AppHandle& app, const std::filesystem::path& app_data_dir,
                                  const SearchRequest& request, SearchOptions options) {
  // A search of no turn is named by no seal of the page's: it is followed
  // only while it runs.
  static std::atomic<uint64_t> searches_of_no_turn{0};
  const std::string key = request.turn_id ? search_run_key(*request.turn_id)
                                          : "web_search:#" + std::to_string(searches_of_no_turn.fetch_add(1) + 1);
  auto progress = std::make_shared<SearchProgress>();
  // The page's hash of the query it searched with: its JSON text.
  const std::string query_hash = vault::hash_text(dump_compact(Json(request.query)));
  options.before_send = [&app, &request, &key, progress, &query_hash] {
    progress->left = std::chrono::steady_clock::now();
    auto at_shutdown = [provider = request.provider_id, turn = request.turn_id.value_or(""), progress, query_hash] {
      return search_seal(provider, turn, *progress, query_hash);
    };
    return vault::follow_run(app, key, std::move(at_shutdown)).has_value();
  };
  SearchOutcome outcome = request.provider_id == brave_search::kProviderId
                              ? brave_search::run_brave_search(app_data_dir, request, options)
                              : tavily_search::run_tavily_search(app_data_dir, request, options);
  if (!request.turn_id) {
    vault::unfollow_run(app, key);
  } else {
    std::lock_guard lock(progress->mu);
    progress->summary = search_summary(request, outcome, query_hash, ms_since(progress->left));
  }
  return outcome;
}

}  // namespace zv::services::external_http
