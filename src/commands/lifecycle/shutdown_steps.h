#pragma once
// The real stages `app_shutdown_safely` drives, for a caller with a once flag
// of its own.
#include "services/lifecycle/safe_shutdown.h"

namespace zv::commands::lifecycle {

services::lifecycle::ShutdownSteps shutdown_steps();

}  // namespace zv::commands::lifecycle
