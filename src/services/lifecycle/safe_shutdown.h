#pragma once
// The staged safe shutdown: shut the audit chain to all but its own seals
// (the streams still open sealed as stopped first), stop the streams, stop
// the runs that change a store, all at once, wait for them together (2 s at
// most) and seal how each ended, unload the local models, stop the privacy
// sidecar, seal both results and write the day's close receipt.
#include <atomic>
#include <functional>

#include "base/app_handle.h"
#include "base/json.h"
#include "services/ai_runtime/unload.h"
#include "services/privacy_filter_sidecar/registry.h"

namespace zv::services::lifecycle {

enum class AppShutdownOutcome { Clean, Forced, Leaked, CascadeError };

// "clean", "forced", "leaked", "cascade_error".
const char* outcome_text(AppShutdownOutcome o);

// What the shutdown drives; the command passes the real services.
struct ShutdownSteps {
  // Stops the streams (local and external), pulls and downloads still
  // running, whose ends are already sealed.
  std::function<void(AppHandle&)> stop_streams;
  std::function<ai_runtime::UnloadOutcome()> unload_models;
  std::function<Result<privacy_filter_sidecar::StopOutcome>(privacy_filter_sidecar::SidecarRegistry&, AppHandle*)>
      stop_sidecar;
  std::function<Status(AppHandle&)> write_close_receipt;
};

// The unload result as sealed: compact JSON, keys in byte order at every level.
std::string unload_payload_text(const ai_runtime::UnloadOutcome& outcome);

// How far one shutdown has come: `begun` once a call starts its stages (it
// is the once flag), `ended` once that call has written the receipt. The
// window's close requests read it (app/window_events.h).
struct ShutdownProgress {
  std::atomic<bool> begun{false};
  std::atomic<bool> ended{false};
};

// Runs the stages once per `progress`; a later call answers Clean at once
// with no event, seal or receipt. Never fails.
AppShutdownOutcome shutdown_safely(AppHandle& app, privacy_filter_sidecar::SidecarRegistry& registry,
                                   ShutdownProgress& progress, const ShutdownSteps& steps);

}  // namespace zv::services::lifecycle
