#pragma once
// The registry of running runtime pulls, handed to the pull commands by the
// window shell.
#include "services/model_acquisition/registries.h"

namespace zv::commands::ai_runtime::pull {

using PullCancelRegistry = services::model_acquisition::PullCancelRegistry;

}  // namespace zv::commands::ai_runtime::pull
