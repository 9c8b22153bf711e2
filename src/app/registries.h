#pragma once
#include "base/managed_state.h"

namespace zv {
// Registers the shared registries, each empty, in their fixed order.
void register_registries(ManagedState& state);
}  // namespace zv
