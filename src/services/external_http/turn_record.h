#pragma once
// What the audit chain holds of an external turn the shutdown cuts. The page
// seals a turn's send once its answer starts and its receipt once it ends;
// a close in between would leave the chain without either. So the core
// follows the turn from the moment its request leaves: should the shutdown
// begin before the page has sealed the send, the shutdown seals it, and
// should the answer still be streaming, it seals the stream as stopped, in
// the form a local stream's stop takes ("audit.inference.aborted").
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/app_handle.h"
#include "base/json.h"
#include "services/external_http/chat.h"

namespace zv::services::external_http {

// The aborted seal's pipeline stage and protocol for an external stream.
inline constexpr const char* kExternalStage = "external_direct";
inline constexpr const char* kExternalProtocol = "external_chat";
// The page's send seal, which the core's stands in for.
inline constexpr const char* kSendEvent = "audit.ai_chat.send";

// How far a turn's answer has come, for the seal of its stop.
struct TurnProgress {
  std::chrono::steady_clock::time_point left = std::chrono::steady_clock::now();
  std::atomic<uint32_t> text_chunks{0};
  // Counts the text items among those the stream emits.
  void saw(const Json& item);
};

// The key under which the page's send seal of the turn ends the core's
// watch of it (privacy_filter_seal_event seals it so).
std::string send_run_key(std::string_view turn_id);

// Called right before the turn's request is written: follows its send and
// its stream together. False once the shutdown has begun, when the request
// must not leave (nothing would record it).
bool follow_leaving_request(AppHandle& app, const std::string& turn_id, const std::string& provider_id,
                            const std::string& model, std::shared_ptr<TurnProgress> progress);

// The stream has ended, whichever way: its end is the page's to seal.
void stream_ended(AppHandle& app, const std::string& turn_id);

// Runs the turn (run_chat_stream) followed as above from the moment its
// request leaves until its stream ends; `options.before_send` is its own.
void run_recorded_turn(AppHandle& app, const std::filesystem::path& app_data_dir, const ChatRequest& request,
                       ChatAdapter& adapter, const EmitFn& emit, ChatStreamOptions options);

}  // namespace zv::services::external_http
