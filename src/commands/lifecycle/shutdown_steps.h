#pragma once
// The real stages `app_shutdown_safely` drives, for a caller with a once flag
// of its own.
#include "services/lifecycle/safe_shutdown.h"

namespace zv::commands::lifecycle {

services::lifecycle::ShutdownSteps shutdown_steps();

// The process's one shutdown, the one `app_shutdown_safely` runs: how far it
// has come, which the window's close requests wait on.
services::lifecycle::ShutdownProgress& app_shutdown_progress();

}  // namespace zv::commands::lifecycle
