#pragma once
// Meta lines: a sealed event's payload stored next to the chain.
#include <string>
#include <string_view>

#include "lib/app_handle.h"
#include "lib/result.h"

namespace zv::state::audit_meta {

// Appends {"sealHash":..., "payload":...} to today's meta file; the payload
// must be JSON text.
Status append_meta(AppHandle& app, std::string_view seal_hash, std::string_view payload_json);

}  // namespace zv::state::audit_meta
