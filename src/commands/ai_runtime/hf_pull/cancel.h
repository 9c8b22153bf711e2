#pragma once
// The registry of running hub downloads, handed to the download commands by
// the window shell.
#include "services/model_acquisition/registries.h"

namespace zv::commands::ai_runtime::hf_pull {

using HfPullCancelRegistry = services::model_acquisition::HfPullCancelRegistry;

}  // namespace zv::commands::ai_runtime::hf_pull
