#include "app/window_events.h"

namespace zv {

namespace {
// Set by the first close request of the window and never cleared.
std::atomic<bool> SHUTDOWN_IN_PROGRESS{false};
}  // namespace

void hold_first_close(std::atomic<bool>& flag, AppHandle& app, WindowEvent& event) {
  if (event.kind != WindowEvent::Kind::CloseRequested) return;
  bool expected = false;
  if (!flag.compare_exchange_strong(expected, true)) return;
  event.prevent_close();
  // The close stays held back even when the announcement cannot be sent.
  (void)app.emit(kShutdownStartedEvent, Json(nullptr));
}

void window_event_handler(AppHandle& app, WindowEvent& event) { hold_first_close(SHUTDOWN_IN_PROGRESS, app, event); }

}  // namespace zv
