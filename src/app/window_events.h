#pragma once
// The application's handler of the events the window reports
// (shell/window_event.h): the window closes only once the staged safe
// shutdown has ended. The first close request is held back and announced, so
// that the interface runs the shutdown with its stages on screen and then
// closes the window; every close that comes before the shutdown has ended is
// held back too, so that none cuts it short or skips it.
#include <atomic>
#include <chrono>
#include <functional>

#include "base/app_handle.h"
#include "services/lifecycle/safe_shutdown.h"
#include "shell/window_event.h"

namespace zv {

inline constexpr const char* kShutdownStartedEvent = "zarn://shutdown-started";

// What the window's close requests see of the app's shutdown, and what the
// core does in the page's place when the page does not carry it through.
struct CloseGate {
  // The shutdown the closes wait for.
  services::lifecycle::ShutdownProgress* progress = nullptr;
  // Runs the shutdown in the core, for a page that has not begun it.
  std::function<void(AppHandle&)> run_shutdown;
  // A close held after the first one finds the shutdown begun within this
  // time, or the core runs it itself (a page that no longer answers) and
  // then closes the window.
  std::chrono::milliseconds begins_within{3000};
  // Once the shutdown has ended, the page closes the window within this
  // time, or the core closes it.
  std::chrono::milliseconds closes_within{3000};

  std::atomic<bool> announced{false};
  std::atomic<bool> watching_begin{false};
  // Set when the core closes the window itself: that close passes.
  std::atomic<bool> let_go{false};
};

// Holds back every close request until the shutdown `gate` follows has
// ended: the first one is announced with "zarn://shutdown-started" and a null
// payload (once, whichever of racing requests it is); a request after the
// end passes. Following a held request, the core closes the window itself
// when the page does not (see CloseGate), on the run time's close lane, which
// no command waiting on the network can hold.
void hold_closes_until_shut_down(CloseGate& gate, AppHandle& app, WindowEvent& event);

// The window-event handler the application installs; follows the shutdown
// `app_shutdown_safely` runs.
void window_event_handler(AppHandle& app, WindowEvent& event);

}  // namespace zv
