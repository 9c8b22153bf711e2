#pragma once
// Starting a local inference stream, its stream task and the audit seals of
// start, route check and end.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "commands/inference/types.h"
#include "base/app_handle.h"
#include "services/ai_runtime/client.h"

namespace zv::commands::inference::stream {

inline constexpr const char* kModelRequired = "Model name is required to start an inference stream.";
inline constexpr const char* kTurnStopped = "The turn was stopped before its request was sent.";

// How far a running stream has gone, for the seal of its end should the
// shutdown end it.
struct StreamProgress {
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  std::atomic<uint32_t> tokens{0};
};

// Seals the start; until one of the end seals below follows, a shutdown seals
// the stream's end as aborted, stopped at shutdown, as `progress` then reads.
void seal_started(AppHandle& app, const std::string& request_id, const std::string& model, gw::InferenceProtocol protocol,
                  uint64_t message_count, bool system_prompt_present, uint64_t user_prompt_chars,
                  const gw::InferenceOptions& options, const std::string& persistence_mode,
                  std::shared_ptr<const StreamProgress> progress);
void seal_route_checked(AppHandle& app, const std::string& request_id, bool external_allowed,
                        const std::string& route_mode, const std::optional<std::string>& claimed_model,
                        const std::optional<std::string>& verified_model, bool model_match);
void seal_completed(AppHandle& app, const std::string& request_id, const std::string& model,
                    gw::InferenceProtocol protocol, uint64_t duration_ms, uint32_t total_tokens,
                    uint64_t response_chars, const std::string& persistence_mode);
void seal_failed(AppHandle& app, const std::string& request_id, const std::string& model, gw::InferenceProtocol protocol,
                 uint64_t duration_ms, std::string_view error_code, std::string_view stage);
void seal_aborted(AppHandle& app, const std::string& request_id, const std::string& model,
                  gw::InferenceProtocol protocol, uint64_t duration_ms, uint32_t tokens_emitted,
                  const std::string& reason);

// Validates, checks which model the runtime holds, registers the abort
// handle, starts the stream task and returns the new request id. A stream
// of a turn stopped before the task starts is refused (kTurnStopped); one
// stopped later ends as aborted, unsent when the stop came first. The task
// seals the start and the route check once its request is under way, before
// any seal of how the stream ended. `runtime_endpoint` is where the
// loaded-model check asks.
Result<std::string> start_inference_stream(AppHandle& app, StartInferenceRequest request,
                                           const services::ai_runtime::Endpoint& runtime_endpoint = {});

}  // namespace zv::commands::inference::stream

namespace zv::commands::inference::abort {

// Fires the stream's cancel and, if it has not ended 2 s later (the
// registry's forced_drop_after_ms), ends it as "forced_drop". Unknown or finished ids do nothing.
void abort_inference_stream(AppHandle& app, const std::string& request_id);

// At shutdown, whose seals have already ended the streams in the chain: fires
// every running stream's cancel and marks it finished, so that it tells the
// page nothing more and seals nothing.
void stop_all_at_shutdown(AppHandle& app);

}  // namespace zv::commands::inference::abort
