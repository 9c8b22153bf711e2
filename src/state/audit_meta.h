#pragma once
// Meta lines: a sealed event's payload stored next to the chain, one file
// per day that moves with the day's other files.
#include <string>
#include <string_view>
#include <vector>

#include "base/app_handle.h"
#include "base/json.h"
#include "base/result.h"

namespace zv::state::audit_meta {

// Appends {"sealHash":..., "payload":...} to today's meta file; the payload
// must be JSON text.
Status append_meta(AppHandle& app, std::string_view seal_hash, std::string_view payload_json);

// One day's meta lines {sealHash, payload} in file order; unreadable lines
// are skipped, a missing file gives none.
Result<std::vector<Json>> read_meta_for_date(AppHandle& app, std::string_view date);

}  // namespace zv::state::audit_meta
