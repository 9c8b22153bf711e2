#pragma once
#include "base/json.h"

namespace zv::services::system_vitals {
// The machine readings report. On Linux no reading is taken yet.
Json read();
}  // namespace zv::services::system_vitals
