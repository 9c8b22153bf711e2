#pragma once
// One external chat turn from key lookup to its one terminal item: the HTTP
// exchange, the reading loop over server-sent events, the adapter's lowering
// and the emission of every item.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.h"
#include "services/external_http/chat_request.h"
#include "services/external_http/provider_env.h"
#include "services/external_http/records.h"

namespace zv::services::external_http {

enum class ChatDialect { ChatCompletions, Messages };

// The dialect that serves a provider id (exact, case-sensitive), or nullopt.
std::optional<ChatDialect> chat_dialect_for(std::string_view provider_id);

// The refusal of an id no chat dialect serves.
AdapterError not_a_chat_provider(const std::string& provider_id);

// Sends one item to the interface; a failure stops the stream.
using EmitDelta = std::function<Status(const NormalizedDelta&)>;

// Runs the turn to its end on the calling thread. Every way of ending emits
// exactly one "stream_end" or "stream_error" unless emitting itself failed.
void run_chat_stream(const ExternalChatStartRequest& request, ChatDialect dialect, const ProviderEnv& env,
                     const EmitDelta& emit);

}  // namespace zv::services::external_http
