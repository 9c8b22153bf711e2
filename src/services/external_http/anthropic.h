#pragma once
// The messages streaming dialect: named server-sent events with JSON data,
// tool-use blocks tracked by content-block index, ended by "message_stop".
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "services/external_http/chat_request.h"
#include "services/external_http/http.h"
#include "services/external_http/openai_compatible.h"
#include "services/external_http/records.h"

namespace zv::services::external_http::anthropic {

inline constexpr std::string_view kProviderId = "claude";
inline constexpr std::string_view kPath = "/v1/messages";
inline constexpr std::string_view kApiVersion = "2023-06-01";
inline constexpr std::string_view kNoKeyText = "no active key for anthropic";
inline constexpr std::string_view kEndOfBodyText = "SSE stream closed without message_stop";
inline constexpr std::string_view kMissingEventName = "SSE event missing 'event:' field";

http::Headers request_headers(std::string_view key);
Json build_request_body(const ExternalChatStartRequest& request);

struct StreamState {
  std::optional<uint64_t> input_tokens;
  std::optional<uint64_t> output_tokens;
  std::optional<uint64_t> cache_read_tokens;
  std::optional<uint64_t> cache_creation_tokens;
  std::optional<StopReason> pending_stop;
  std::map<uint64_t, std::string> tool_blocks;
};

using Lowered = openai_compatible::Lowered;

std::expected<Lowered, AdapterError> lower_event(std::string_view event, std::string_view data,
                                                 const std::string& turn_id, StreamState& state);
AdapterError map_sse_error(const Json& data);
StopReason map_stop_reason(std::string_view reason);

}  // namespace zv::services::external_http::anthropic
