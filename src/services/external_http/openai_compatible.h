#pragma once
// The chat-completions streaming dialect spoken by most chat providers: JSON
// chunks as server-sent events, ended by the data "[DONE]", tool calls
// streamed in slots by index.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/external_http/chat_request.h"
#include "services/external_http/http.h"
#include "services/external_http/records.h"

namespace zv::services::external_http::openai_compatible {

inline constexpr std::string_view kEndOfBodyText = "SSE stream closed without [DONE] terminator";

// The API path of each provider this dialect serves; nullopt for any other.
std::optional<std::string_view> chat_completions_path(std::string_view provider_id);
// The endpoint: the provider's origin joined with its path.
std::optional<std::string> chat_completions_url_for_provider(std::string_view provider_id,
                                                             std::optional<std::string> origin);

http::Headers request_headers(std::string_view key);
Json build_request_body(const ExternalChatStartRequest& request);

struct StreamState {
  bool started = false;
  std::optional<uint64_t> prompt_tokens;
  std::optional<uint64_t> completion_tokens;
  std::optional<StopReason> pending_stop;
  std::map<uint64_t, std::string> tool_slots;
};

struct Lowered {
  std::vector<NormalizedDelta> items;
  bool terminal = false;
};

std::expected<Lowered, AdapterError> lower_event(std::string_view data, const std::string& turn_id,
                                                 const std::string& provider_id, StreamState& state);
AdapterError map_inline_error(const Json& error, const std::string& provider_id);
StopReason map_finish_reason(std::string_view reason);

}  // namespace zv::services::external_http::openai_compatible
