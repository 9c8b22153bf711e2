#include "services/lifecycle/safe_shutdown.h"

#include <mutex>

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

void seal(const av::ShutdownSeals& seals, av::RunEnd record) {
  (void)seals.seal(std::move(record));  // a failed seal must not keep the window open
}

av::RunEnd record(std::string event_type, std::string payload_hash, const char* risk) {
  av::AuditSealRequest r;
  r.event_type = std::move(event_type);
  r.payload_hash = std::move(payload_hash);
  r.risk_tier = risk;
  r.approved = true;
  return r;
}

bool sidecar_registered(sc::SidecarRegistry& registry) {
  std::lock_guard lock(registry.mu);
  return registry.process != nullptr;
}

// On the shutdown's own thread, which may block: the blocking pool may be
// held by the tasks the shutdown has only just told to end, and the unload
// ends by `until`.
ai_runtime::UnloadOutcome unload_on_this_thread(const ShutdownSteps& steps, ShutdownClock::time_point until) {
  if (!steps.unload_models) return {};
  try {
    return steps.unload_models(until);
  } catch (...) {
    return {};
  }
}

// The unload stage: told as it went and sealed with its payload kept
// readable, the model and why, as the shutdown's other records are.
void unload_stage(AppHandle& app, const av::ShutdownSeals& seals, const ShutdownSteps& steps,
                  ShutdownClock::time_point until) {
  stage(app, "0-ollama-unload", "starting");
  auto unload = unload_on_this_thread(steps, until);
  // A runtime that ran out of time is told as such, whatever it managed.
  const char* status = unload.timed_out          ? "timeout"
                       : unload.attempted == 0   ? "skipped"
                       : unload.failed > 0       ? "partial"
                                                 : "ok";
  stage(app, "0-ollama-unload", status);
  const bool failed = unload.timed_out || unload.failed > 0;
  const char* event_type = failed                  ? "audit.lifecycle.local_model_failed"
                           : unload.attempted == 0 ? "audit.lifecycle.local_model_skipped"
                                                   : "audit.lifecycle.local_model_unloaded";
  av::RunEnd sealed = record(event_type, {}, failed ? "medium" : "low");
  sealed.payload = unload_payload(unload);  // the seal's payload hash is then that payload's
  seal(seals, std::move(sealed));
}

AppShutdownOutcome sidecar_stage(AppHandle& app, sc::SidecarRegistry& registry, const ShutdownSteps& steps,
                                 ShutdownClock::time_point until) {
  if (!steps.stop_sidecar) return AppShutdownOutcome::Clean;
  auto stopped = steps.stop_sidecar(registry, &app, until);
  if (!stopped) return AppShutdownOutcome::CascadeError;
  if (*stopped == sc::StopOutcome::Forced) return AppShutdownOutcome::Forced;
  if (*stopped == sc::StopOutcome::Leaked) return AppShutdownOutcome::Leaked;
  return AppShutdownOutcome::Clean;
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

Json unload_payload(const ai_runtime::UnloadOutcome& outcome) {
  Json j = Json::object();
  j["attempted_count"] = outcome.attempted;
  j["unloaded_count"] = outcome.unloaded;
  j["failed_count"] = outcome.failed;
  j["per_model"] = ai_runtime::per_model_json(outcome);
  if (outcome.timed_out) j["reason"] = "timeout";
  return j;
}

AppShutdownOutcome shutdown_safely(AppHandle& app, sc::SidecarRegistry& registry, ShutdownProgress& progress,
                                   const ShutdownSteps& steps) {
  bool expected = false;
  if (!progress.begun.compare_exchange_strong(expected, true)) return AppShutdownOutcome::Clean;
  // Every wait below ends by this one deadline, each with what the ones
  // before it left: the runs, the unload, the sidecar's stages.
  const auto began = ShutdownClock::now();
  const auto deadline = began + steps.budget.all_within;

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
  seals.seal_settled_runs(std::min(began + steps.budget.runs_within, deadline));

  // A sidecar still to stop keeps its share: it is killed by the deadline
  // whatever the runtime did.
  unload_stage(app, seals, steps, sidecar_registered(registry) ? deadline - steps.budget.kept_for_sidecar : deadline);
  const AppShutdownOutcome outcome = sidecar_stage(app, registry, steps, deadline);

  std::string event_type = std::string("audit.lifecycle.shutdown_") + outcome_text(outcome);
  const char* risk = outcome == AppShutdownOutcome::Leaked         ? "high"
                     : outcome == AppShutdownOutcome::CascadeError ? "medium"
                                                                   : "low";
  seal(seals, record(event_type, av::hash_text(event_type), risk));
  if (steps.write_close_receipt) (void)steps.write_close_receipt(app);
  progress.ended.store(true);
  return outcome;
}

}  // namespace zv::services::lifecycle
