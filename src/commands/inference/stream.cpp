#include "commands/inference/stream.h"

#include <chrono>
#include <limits>
#include <thread>

#include "base/crypto.h"
#include "base/utf8.h"
#include "services/ai_runtime/last_seen.h"
#include "services/inference_gateway/gateway.h"
#include "services/turn_stop/registry.h"
#include "state/audit_vault.h"

namespace zv::commands::inference::stream {

namespace {

namespace vault = state::audit_vault;

constexpr const char* kPipelineStage = "local_direct";
// The aborted seal's reason for a stream whose request never went out.
constexpr const char* kStoppedBeforeRequest = "stopped_before_request";
// The aborted seal's reason for a stream the shutdown ended.
constexpr const char* kStoppedAtShutdown = "stopped_at_shutdown";

Json opt_text(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

vault::AuditSealRequest stream_seal(const char* event_type, const char* risk, bool approved,
                                   std::optional<std::string> model_hash, const std::string& route_mode,
                                   const Json& payload) {
  vault::AuditSealRequest req;
  req.event_type = event_type;
  req.active_model_hash = std::move(model_hash);
  req.route_model_hash = vault::hash_text("route:" + route_mode);
  req.payload_hash = vault::hash_text(dump_sorted_compact(payload));
  req.risk_tier = risk;
  req.approved = approved;
  return req;
}

std::string model_hash(const std::string& model) { return vault::hash_text("model:" + model); }

// The seal of how a stream ended: the end of the run its start began.
void send_end_seal(AppHandle& app, const std::string& request_id, const char* event_type, const char* risk,
                   bool approved, const std::string& model, const Json& payload) {
  (void)vault::seal_run_end(app, request_id, stream_seal(event_type, risk, approved, model_hash(model), "local", payload));
}

Json aborted_payload(const std::string& request_id, gw::InferenceProtocol protocol, uint64_t duration_ms,
                     uint32_t tokens_emitted, const std::string& reason) {
  Json p = Json::object();
  p["duration_ms"] = duration_ms;
  p["pipeline_stage"] = kPipelineStage;
  p["protocol"] = gw::protocol_text(protocol);
  p["reason"] = reason;
  p["request_id"] = request_id;
  p["tokens_emitted"] = tokens_emitted;
  return p;
}

uint64_t ms_since(std::chrono::steady_clock::time_point from) {
  auto elapsed = std::chrono::steady_clock::now() - from;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

}  // namespace

void seal_started(AppHandle& app, const std::string& request_id, const std::string& model, gw::InferenceProtocol protocol,
                  uint64_t message_count, bool system_prompt_present, uint64_t user_prompt_chars,
                  const gw::InferenceOptions& options, const std::string& persistence_mode,
                  std::shared_ptr<const StreamProgress> progress) {
  Json opts = Json::object();
  opts["num_predict"] = options.num_predict ? Json(*options.num_predict) : Json(nullptr);
  opts["stop_count"] = options.stop ? options.stop->size() : 0;
  opts["temperature"] = options.temperature ? gw::widened(*options.temperature) : Json(nullptr);
  opts["top_p"] = options.top_p ? gw::widened(*options.top_p) : Json(nullptr);
  Json p = Json::object();
  p["message_count"] = message_count;
  p["model"] = model;
  p["options"] = std::move(opts);
  p["persistence_mode"] = persistence_mode;
  p["pipeline_stage"] = kPipelineStage;
  p["protocol"] = gw::protocol_text(protocol);
  p["request_id"] = request_id;
  p["system_prompt_present"] = system_prompt_present;
  p["user_prompt_chars"] = user_prompt_chars;
  // Should the shutdown come before the stream's end, the end it seals is
  // the stream as far as it went, stopped by the shutdown.
  // Its payload is kept readable beside the chain, as every record the
  // shutdown seals for a run it cut: which stream, and why it ended.
  auto at_shutdown = [request_id, model, protocol, progress = std::move(progress)]() -> vault::RunEnd {
    uint64_t duration = progress ? ms_since(progress->started) : 0;
    uint32_t tokens = progress ? progress->tokens.load() : 0;
    Json p = aborted_payload(request_id, protocol, duration, tokens, kStoppedAtShutdown);
    return {stream_seal("audit.inference.aborted", "low", true, model_hash(model), "local", p), p};
  };
  (void)vault::seal_run_start(app, request_id, stream_seal("audit.inference.started", "low", true, model_hash(model),
                                                           "local", p),
                              std::move(at_shutdown));
}

void seal_route_checked(AppHandle& app, const std::string& request_id, bool external_allowed,
                        const std::string& route_mode, const std::optional<std::string>& claimed_model,
                        const std::optional<std::string>& verified_model, bool model_match) {
  Json p = Json::object();
  p["external_allowed"] = external_allowed;
  p["frontend_claimed_verified_model"] = opt_text(claimed_model);
  p["inference_model_match"] = model_match;
  p["pipeline_stage"] = kPipelineStage;
  p["provider"] = "none";
  p["request_id"] = request_id;
  p["route_mode"] = route_mode;
  p["verified_inference_model"] = opt_text(verified_model);
  (void)vault::seal(app, stream_seal("audit.inference.route_checked", "low", true, std::nullopt, route_mode, p));
}

void seal_completed(AppHandle& app, const std::string& request_id, const std::string& model,
                    gw::InferenceProtocol protocol, uint64_t duration_ms, uint32_t total_tokens,
                    uint64_t response_chars, const std::string& persistence_mode) {
  Json p = Json::object();
  p["duration_ms"] = duration_ms;
  p["persistence_mode"] = persistence_mode;
  p["pipeline_stage"] = kPipelineStage;
  p["protocol"] = gw::protocol_text(protocol);
  p["request_id"] = request_id;
  p["response_chars"] = response_chars;
  p["total_tokens"] = total_tokens;
  send_end_seal(app, request_id, "audit.inference.completed", "low", true, model, p);
}

void seal_failed(AppHandle& app, const std::string& request_id, const std::string& model, gw::InferenceProtocol protocol,
                 uint64_t duration_ms, std::string_view error_code, std::string_view stage) {
  Json p = Json::object();
  p["duration_ms"] = duration_ms;
  p["error_code"] = error_code;
  p["pipeline_stage"] = kPipelineStage;
  p["protocol"] = gw::protocol_text(protocol);
  p["request_id"] = request_id;
  p["stage"] = stage;
  send_end_seal(app, request_id, "audit.inference.failed", "medium", false, model, p);
}

void seal_aborted(AppHandle& app, const std::string& request_id, const std::string& model,
                  gw::InferenceProtocol protocol, uint64_t duration_ms, uint32_t tokens_emitted,
                  const std::string& reason) {
  send_end_seal(app, request_id, "audit.inference.aborted", "low", true, model,
                aborted_payload(request_id, protocol, duration_ms, tokens_emitted, reason));
}

namespace {

// What the start and its route check found, sealed by the stream task once
// its request is under way.
struct StartRecords {
  uint64_t message_count = 0;
  bool system_prompt_present = false;
  uint64_t user_prompt_chars = 0;
  gw::InferenceOptions options;
  std::optional<std::string> claimed_model;
  std::optional<std::string> verified_model;
  bool model_match = false;
};

struct StreamTask {
  AppHandle* app;
  gw::InferenceRequest request;
  gw::CancelReceiver cancel;
  std::string request_id;
  std::string model;
  std::string persistence_mode;
  gw::InferenceProtocol protocol;
  FinishedFlag finished;
  StartRecords records;
  std::optional<std::string> turn_id;
  std::shared_ptr<CancelSignal> turn_stop;

  void run() {
    if (turn_stop && turn_stop->cancelled()) {
      end_unsent();
    } else {
      stream();
    }
    app->state<AbortRegistry>().drop_entry(request_id);
    if (turn_id) app->state<services::turn_stop::TurnStopRegistry>().unregister(*turn_id, turn_stop.get());
  }

  // The turn was stopped before its request went out: the runtime is never
  // asked, and the seals say only that the stream ended unsent.
  void end_unsent() {
    bool expected = false;
    if (!finished->compare_exchange_strong(expected, true)) return;
    (void)app->emit(kStreamEvent, aborted_event(request_id, "user_requested", true));
    seal_aborted(*app, request_id, model, protocol, 0, 0, kStoppedBeforeRequest);
  }

  void stream() {
    auto progress = std::make_shared<StreamProgress>();
    uint32_t tokens = 0;
    uint64_t chars = 0;
    enum class End { None, Completed, Aborted, Failed } end = End::None;
    uint32_t total = 0;
    std::optional<gw::InferenceError> error;
    bool unsent = false;

    {
      gw::ItemReceiver rx = gw::run_inference(app->runtime(), std::move(request), std::move(cancel));
      // The start and the route check only record: they are sealed while the
      // request travels, and before any seal of how the stream ended, so the
      // chain keeps its order (started, route checked, then the end).
      const StartRecords& r = records;
      seal_started(*app, request_id, model, protocol, r.message_count, r.system_prompt_present, r.user_prompt_chars,
                   r.options, persistence_mode, progress);
      seal_route_checked(*app, request_id, false, "local", r.claimed_model, r.verified_model, r.model_match);
      while (auto item = rx.recv()) {
        if (auto* c = std::get_if<gw::InferenceChunk>(&*item)) {
          if (c->kind == gw::InferenceChunk::Kind::Token) {
            // Once the abort path has declared the stream over, nothing more
            // reaches the interface and the gateway is let go.
            if (finished->load()) break;
            if (tokens < std::numeric_limits<uint32_t>::max()) progress->tokens.store(++tokens);
            uint64_t n = utf8::char_count(c->text);
            chars = chars > std::numeric_limits<uint64_t>::max() - n ? std::numeric_limits<uint64_t>::max() : chars + n;
            (void)app->emit(kStreamEvent, token_event(request_id, c->text));
            continue;
          }
          end = End::Completed;
          total = c->total;
          break;
        }
        auto& e = std::get<gw::InferenceError>(*item);
        if (e.kind == gw::InferenceError::Kind::Aborted) {
          end = End::Aborted;
          unsent = e.unsent;
        } else {
          end = End::Failed;
          error = e;
        }
        break;
      }
      uint64_t duration = ms_since(progress->started);

      bool expected = false;
      if (finished->compare_exchange_strong(expected, true)) {
        switch (end) {
          case End::Completed:
            (void)app->emit(kStreamEvent, done_event(request_id, total));
            seal_completed(*app, request_id, model, protocol, duration, total, chars, persistence_mode);
            break;
          case End::Aborted:
            (void)app->emit(kStreamEvent, aborted_event(request_id, "user_requested", unsent));
            seal_aborted(*app, request_id, model, protocol, duration, tokens, unsent ? kStoppedBeforeRequest : "user_requested");
            break;
          case End::Failed:
            (void)app->emit(kStreamEvent, error_event(request_id, error->code(), error->detail()));
            seal_failed(*app, request_id, model, protocol, duration, error->code(), error->stage());
            break;
          case End::None:
            (void)app->emit(kStreamEvent, error_event(request_id, "invalid_response", "stream produced no items"));
            seal_failed(*app, request_id, model, protocol, duration, "invalid_response", "stream");
            break;
        }
      }
    }  // the receiver closes here; a gateway still running stops at its next send
  }
};

}  // namespace

Result<std::string> start_inference_stream(AppHandle& app, StartInferenceRequest request,
                                           const services::ai_runtime::Endpoint& runtime_endpoint) {
  std::string request_id = crypto::uuid_v4();
  std::string model(utf8::trim_whitespace(request.model));
  if (model.empty()) return fail(kModelRequired);
  gw::InferenceProtocol protocol = request.protocol.value_or(gw::InferenceProtocol::Chat);
  std::string persistence_mode = request.persistence_mode.value_or("session");
  gw::InferenceOptions options = request.options.value_or(gw::InferenceOptions{});

  StartRecords records;
  records.options = options;
  if (const auto& out = request.outgoing) {
    records.message_count = out->count;
    records.system_prompt_present = out->system_present;
    records.user_prompt_chars = out->user_chars;
  } else {
    records.message_count = request.messages.size();
    for (const auto& m : request.messages) {
      if (m.role == gw::InferenceRole::System) records.system_prompt_present = true;
      if (m.role == gw::InferenceRole::User) records.user_prompt_chars += utf8::char_count(m.content);
    }
  }
  // Registered before anything is asked of the runtime: a stop of the turn
  // from here on keeps the request from going out.
  std::shared_ptr<CancelSignal> turn_stop;
  if (request.turn_id) turn_stop = app.state<services::turn_stop::TurnStopRegistry>().register_turn(*request.turn_id);
  records.claimed_model = std::move(request.verified_inference_model);
  if (!turn_stop || !turn_stop->cancelled()) {
    // The turn's gate has just asked the runtime: what it saw is recorded.
    // Asked again, the runtime may be slow to answer: a stop meanwhile ends
    // the question, and the turn, at once.
    auto outcome = services::ai_runtime::verify_from_recent(app, model, runtime_endpoint,
                                                            services::ai_runtime::kTurnCheckFresh, turn_stop.get());
    records.verified_model = outcome.loaded_model();
    records.model_match = outcome.is_match();
  }
  // Stopped before the stream started: refused, so the caller knows that
  // nothing was sent; nothing is sealed for a request that never existed.
  if (turn_stop && turn_stop->cancelled()) {
    app.state<services::turn_stop::TurnStopRegistry>().unregister(*request.turn_id, turn_stop.get());
    return fail(kTurnStopped);
  }

  auto [cancel_tx, cancel_rx] = gw::cancel_channel();
  FinishedFlag finished = app.state<AbortRegistry>().insert(request_id, std::move(cancel_tx));

  gw::InferenceRequest ir;
  ir.request_id = request_id;
  ir.model = model;
  ir.messages = std::move(request.messages);
  if (request.outgoing) ir.encoded_messages = std::move(request.outgoing->json);
  ir.options = options;
  ir.base_url = std::move(request.base_url);
  ir.protocol = protocol;
  ir.stop = turn_stop;

  auto task = std::make_shared<StreamTask>(StreamTask{&app, std::move(ir), std::move(cancel_rx), request_id, model,
                                                      persistence_mode, protocol, std::move(finished),
                                                      std::move(records), std::move(request.turn_id), turn_stop});
  app.runtime().spawn([task] { task->run(); });
  return request_id;
}

}  // namespace zv::commands::inference::stream
