#pragma once
// The one road by which model pulls, hub downloads and hub deletes record
// their audit events, and the clock their payloads carry.
#include <cstdint>
#include <expected>
#include <functional>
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

// A record of these events as it is sealed: "audit.ai_runtime.{kind}".
struct RuntimeEvent {
  std::string kind;
  std::string payload;
  std::string risk_tier;
  bool approved = true;
};

// The reason a step's end records when the shutdown stopped it.
inline constexpr const char* kStoppedAtShutdown = "stopped_at_shutdown";

// A step's end as the shutdown seals it when it stopped the step: like
// every seal of the shutdown its line holds the payload's hash, and the
// payload (the model, why) is kept readable beside the chain as its meta line.
struct StoppedAtShutdown {
  std::string kind;
  Json payload;
  std::string risk_tier;
  bool approved = true;
};

// Seals the start of a step (a runtime pull, a hub download) ahead of it, as
// the start of a run under `key`. The step runs only when this succeeds, so
// the chain never lacks a step that ran; a failure answers kAuditSealFailed
// with the vault's reason. Should the shutdown begin before the step's end is
// sealed, it seals what `at_shutdown` answers then as that end, before its
// own seals.
std::expected<void, CodedError> seal_run_start_ahead(AppHandle& app, const std::string& key, RuntimeEvent start,
                                                     std::function<StoppedAtShutdown()> at_shutdown);
// Seals the end of the run `key` (dropped once the shutdown has begun, which
// sealed the end itself).
void seal_run_end(AppHandle& app, const std::string& key, RuntimeEvent end);

// The payload form of these events: compact, keys in ascending byte order.
std::string payload_text(const Json& payload);

// Milliseconds since the Unix epoch; 0 before it.
uint64_t now_ms();

}  // namespace zv::services::model_acquisition
