#pragma once
// The one road by which model pulls, hub downloads and hub deletes record
// their audit events, and the clock their payloads carry.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/app_handle.h"
#include "base/json.h"
#include "services/model_acquisition/errors.h"

namespace zv::services::model_acquisition {

// Seals "audit.ai_runtime.{kind}" with the payload's JSON text as the line's
// payloadHash. The vault's own failure is dropped: a command's answer never
// depends on whether its seal was written.
void seal_runtime_event(AppHandle& app, std::string_view kind, std::string payload, std::string_view risk_tier,
                        bool approved);

// The error of a step whose record, sealed ahead of it, could not be
// written: its message is the vault's.
inline constexpr const char* kAuditSealFailed = "audit_seal_failed";

// Seals a record ahead of the step it states. The step runs only when this
// succeeds, so the chain never lacks a step that ran; a failure answers
// kAuditSealFailed with the vault's reason.
std::expected<void, CodedError> seal_runtime_event_ahead(AppHandle& app, std::string_view kind, std::string payload,
                                                         std::string_view risk_tier);

// The payload form of these events: compact, keys in ascending byte order.
std::string payload_text(const Json& payload);

// Milliseconds since the Unix epoch; 0 before it.
uint64_t now_ms();

}  // namespace zv::services::model_acquisition
