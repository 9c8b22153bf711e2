#pragma once
// The application's handler of the events the window reports
// (shell/window_event.h): it holds back the first close request so that the
// interface can run the staged safe shutdown first.
#include <atomic>

#include "base/app_handle.h"
#include "shell/window_event.h"

namespace zv {

inline constexpr const char* kShutdownStartedEvent = "zarn://shutdown-started";

// Holds back a close request when it is the first one `flag` has seen (the
// flag moves from false to true once, by compare-and-swap, and is never
// reset) and announces it with "zarn://shutdown-started" and a null payload.
// Every later close request passes.
void hold_first_close(std::atomic<bool>& flag, AppHandle& app, WindowEvent& event);

// The window-event handler the application installs; uses the process-wide
// shutdown flag.
void window_event_handler(AppHandle& app, WindowEvent& event);

}  // namespace zv
