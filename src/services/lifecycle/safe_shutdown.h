#pragma once
// The staged safe shutdown: shut the audit chain to all but its own seals
// (the streams still open sealed as stopped first), stop the streams, stop
// the runs that change a store, all at once, wait for them together and seal
// how each ended, unload the local models, stop the privacy sidecar, seal
// both results and write the day's close receipt. Every wait of it shares one
// deadline (ShutdownBudget), so Quit ends in time whatever each step does.
#include <atomic>
#include <chrono>
#include <functional>

#include "base/app_handle.h"
#include "base/json.h"
#include "services/ai_runtime/unload.h"
#include "services/privacy_filter_sidecar/registry.h"

namespace zv::services::lifecycle {

enum class AppShutdownOutcome { Clean, Forced, Leaked, CascadeError };

// "clean", "forced", "leaked", "cascade_error".
const char* outcome_text(AppShutdownOutcome o);

using ShutdownClock = std::chrono::steady_clock;

// How the shutdown's one deadline is shared out. The window closes shortly
// after the shutdown answers, so Quit ends about a second after `all_within`
// whatever the runtime, the runs or the sidecar do; only the seals and the
// receipt, quick file writes, come after it.
struct ShutdownBudget {
  // From the shutdown's start to the end of its last wait.
  std::chrono::milliseconds all_within{6000};
  // The runs it stops have the start of it, all together: each one's request
  // to the runtime ends the moment it is stopped, and a document's store
  // commit is quick.
  std::chrono::milliseconds runs_within{2000};
  // What the unload leaves of it for the sidecar's stop when one runs: its
  // request, a moment to exit by itself and the kill (see StopTimings).
  std::chrono::milliseconds kept_for_sidecar{2000};
};

// What the shutdown drives; the command passes the real services. The
// unload and the sidecar's stop are given the time by which they end.
struct ShutdownSteps {
  // Stops the streams (local and external), pulls and downloads still
  // running, whose ends are already sealed.
  std::function<void(AppHandle&)> stop_streams;
  std::function<ai_runtime::UnloadOutcome(ShutdownClock::time_point until)> unload_models;
  std::function<Result<privacy_filter_sidecar::StopOutcome>(privacy_filter_sidecar::SidecarRegistry&, AppHandle*,
                                                            ShutdownClock::time_point until)>
      stop_sidecar;
  std::function<Status(AppHandle&)> write_close_receipt;
  ShutdownBudget budget;
};

// The unload result as sealed and kept readable beside the chain as its meta
// line (the seal's payload hash is that of its text, compact, keys in byte
// order at every level). An unload that ran out of time also says so
// (`reason`, "timeout"), as no other member does when the listing itself
// never came.
Json unload_payload(const ai_runtime::UnloadOutcome& outcome);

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
