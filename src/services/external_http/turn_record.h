#pragma once
// What the audit chain holds of an external turn the shutdown cuts. The page
// seals a turn's send once its answer starts and its receipt once it ends;
// a close in between would leave the chain without either. So the core
// follows the turn from the moment its request leaves: should the shutdown
// begin before the page has sealed the send, the shutdown seals it, and
// should the answer still be streaming, it seals the stream as stopped, in
// the form a local stream's stop takes ("audit.inference.aborted").
//
// A turn's web search is followed the same way from the moment its query is
// written, until the page's send or receipt of the turn, which records the
// search, is sealed: should the shutdown come first, it seals the search in
// a record of its own ("audit.web_search.query_sent"), since no chat request
// may have left. Its payload is {interactionId, reason, webSearchPayload},
// the last in the form of the page's search summary: the answer's summary
// once it came, the failure's, or, still waiting for the answer, no sources
// and the time since the query left ("stopped_at_shutdown").
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_handle.h"
#include "base/json.h"
#include "services/external_http/chat.h"
#include "services/external_http/search.h"

namespace zv::services::external_http {

// The aborted seal's pipeline stage and protocol for an external stream.
inline constexpr const char* kExternalStage = "external_direct";
inline constexpr const char* kExternalProtocol = "external_chat";
// The page's send seal, which the core's stands in for, and its receipt.
inline constexpr const char* kSendEvent = "audit.ai_chat.send";
inline constexpr const char* kReceiveEvent = "audit.ai_chat.receive";
// The core's record of a search whose query left before the shutdown.
inline constexpr const char* kSearchSentEvent = "audit.web_search.query_sent";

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

// What a seal of the page's, of `event_type` for the turn `turn_id`, records
// of what the core follows: a send records the request and the search, a
// receipt the search. None for other seals.
std::vector<std::string> runs_recorded_by(std::string_view event_type, std::string_view turn_id);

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

// Runs the search through the adapter its provider names, followed as above
// from the moment its query leaves (a search of no turn only until it
// ends); `options.before_send` is its own. A query is not sent once the
// shutdown has begun: nothing would record it.
SearchOutcome run_recorded_search(AppHandle& app, const std::filesystem::path& app_data_dir,
                                  const SearchRequest& request, SearchOptions options);

}  // namespace zv::services::external_http
