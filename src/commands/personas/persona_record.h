#pragma once
// Reads the `persona` argument record the way the IPC reader reads every
// record: known keys typed strictly, unknown keys ignored, the first missing
// required key named, or the values as an array in declaration order.
#include "base/json.h"
#include "base/result.h"
#include "state/persona_store.h"

namespace zv::commands::personas {

Result<state::persona_store::CustomPersona> read_custom_persona(const Json& value);

}  // namespace zv::commands::personas
