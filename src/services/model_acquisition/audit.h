#pragma once
// The one road by which model pulls, hub downloads and hub deletes record
// their audit events, and the clock their payloads carry.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/app_handle.h"
#include "base/json.h"

namespace zv::services::model_acquisition {

// Seals "audit.ai_runtime.{kind}" with the payload's JSON text as the line's
// payloadHash. The vault's own failure is dropped: a command's answer never
// depends on whether its seal was written.
void seal_runtime_event(AppHandle& app, std::string_view kind, std::string payload, std::string_view risk_tier,
                        bool approved);

// The payload form of these events: compact, keys in ascending byte order.
std::string payload_text(const Json& payload);

// Milliseconds since the Unix epoch; 0 before it.
uint64_t now_ms();

}  // namespace zv::services::model_acquisition
