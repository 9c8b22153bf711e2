#include "services/lifecycle/safe_shutdown.h"

#include <chrono>

#include "state/audit_vault.h"

namespace zv::services::lifecycle {

namespace av = state::audit_vault;
namespace sc = privacy_filter_sidecar;

namespace {

void stage(AppHandle& app, const char* name, const char* status) {
  Json payload = Json::object();
  payload["stage"] = name;
  payload["status"] = status;
  (void)app.emit("zarn://shutdown-stage", payload);
}

void seal(const av::ShutdownSeals& seals, std::string event_type, std::string payload_hash, const char* risk) {
  av::AuditSealRequest r;
  r.event_type = std::move(event_type);
  r.payload_hash = std::move(payload_hash);
  r.risk_tier = risk;
  r.approved = true;
  (void)seals.seal(std::move(r));  // a failed seal must not keep the window open
}

// How long the runs the shutdown stops have, all together, to end: each
// one's request to the runtime ends the moment it is stopped, and a
// document's store commit is quick. Bounded so that the unload's 6 s after
// it still leave Quit within 10 s of the close.
constexpr auto kRunsEndWithin = std::chrono::seconds(2);

// On the shutdown's own thread, which may block: the blocking pool may be
// held by the tasks the shutdown has only just told to end, and the unload
// has a deadline of its own.
ai_runtime::UnloadOutcome unload_on_this_thread(const ShutdownSteps& steps) {
  if (!steps.unload_models) return {};
  try {
    return steps.unload_models();
  } catch (...) {
    return {};
  }
}

}  // namespace

const char* outcome_text(AppShutdownOutcome o) {
  switch (o) {
    case AppShutdownOutcome::Clean: return "clean";
    case AppShutdownOutcome::Forced: return "forced";
    case AppShutdownOutcome::Leaked: return "leaked";
    case AppShutdownOutcome::CascadeError: return "cascade_error";
  }
  return "cascade_error";
}

std::string unload_payload_text(const ai_runtime::UnloadOutcome& outcome) {
  Json per_model = Json::array();
  for (const auto& r : outcome.results) {
    per_model.push_back(Json{{"model", r.model}, {"success", r.success}, {"error", r.error ? Json(*r.error) : Json()}});
  }
  Json j = Json::object();
  j["attempted_count"] = outcome.attempted;
  j["unloaded_count"] = outcome.unloaded;
  j["failed_count"] = outcome.failed;
  j["per_model"] = std::move(per_model);
  return dump_sorted_compact(j);
}

AppShutdownOutcome shutdown_safely(AppHandle& app, sc::SidecarRegistry& registry, ShutdownProgress& progress,
                                   const ShutdownSteps& steps) {
  bool expected = false;
  if (!progress.begun.compare_exchange_strong(expected, true)) return AppShutdownOutcome::Clean;

  // From here on the chain takes the shutdown's seals alone: the receipt
  // names the last of them, and nothing sealed after it may undo that. The
  // streams still open have their ends sealed first; then they are stopped,
  // so that the runtime is no longer answering them while its models unload.
  // Only in this order: a stream stopped while the chain still took its
  // seals would record its own end as a plain stop, or slip one in after
  // the shutdown's. The runs whose record says what they did to a store
  // (a re-index) are stopped next, all at once, waited for together and
  // sealed as they ended.
  const av::ShutdownSeals seals = av::close_for_shutdown(app);
  if (steps.stop_streams) steps.stop_streams(app);
  seals.seal_settled_runs(std::chrono::steady_clock::now() + kRunsEndWithin);

  stage(app, "0-ollama-unload", "starting");
  auto unload = unload_on_this_thread(steps);
  // A runtime that ran out of time is told as such, whatever it managed.
  const char* status = unload.timed_out          ? "timeout"
                       : unload.attempted == 0   ? "skipped"
                       : unload.failed > 0       ? "partial"
                                                 : "ok";
  stage(app, "0-ollama-unload", status);
  std::string payload_hash = av::hash_text(unload_payload_text(unload));
  if (unload.timed_out) {
    seal(seals, "audit.lifecycle.local_model_failed", payload_hash, "medium");
  } else if (unload.attempted == 0) {
    seal(seals, "audit.lifecycle.local_model_skipped", payload_hash, "low");
  } else if (unload.failed == 0) {
    seal(seals, "audit.lifecycle.local_model_unloaded", payload_hash, "low");
  } else {
    seal(seals, "audit.lifecycle.local_model_failed", payload_hash, "medium");
  }

  AppShutdownOutcome outcome = AppShutdownOutcome::Clean;
  if (steps.stop_sidecar) {
    auto stopped = steps.stop_sidecar(registry, &app);
    if (!stopped) outcome = AppShutdownOutcome::CascadeError;
    else if (*stopped == sc::StopOutcome::Forced) outcome = AppShutdownOutcome::Forced;
    else if (*stopped == sc::StopOutcome::Leaked) outcome = AppShutdownOutcome::Leaked;
  }

  std::string event_type = std::string("audit.lifecycle.shutdown_") + outcome_text(outcome);
  const char* risk = outcome == AppShutdownOutcome::Leaked         ? "high"
                     : outcome == AppShutdownOutcome::CascadeError ? "medium"
                                                                   : "low";
  seal(seals, event_type, av::hash_text(event_type), risk);
  if (steps.write_close_receipt) (void)steps.write_close_receipt(app);
  progress.ended.store(true);
  return outcome;
}

}  // namespace zv::services::lifecycle
