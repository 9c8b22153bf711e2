/*
 * Declares the adapter that speaks the chat-completions dialect for a provider id given at
 * construction. Its const members describe the request, while lower_event consumes the answer and
 * updates the private stream state. Events must therefore arrive in order, with a fresh adapter
 * for each stream.
 */
#pragma once
// The chat-completions streaming API shared by eleven providers.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "services/external_http/chat.h"

namespace zv::services::external_http::openai_compatible {

// The endpoint path of a provider, or nullopt.
std::optional<std::string_view> chat_completions_path(std::string_view provider_id);

StopReason map_finish_reason(std::string_view reason);
AdapterError map_inline_error(const Json& error, const std::string& provider_id);

class Adapter : public ChatAdapter {
 public:
  explicit Adapter(std::string provider_id) : provider_id_(std::move(provider_id)) {}
  const std::string& provider_id() const override { return provider_id_; }
  std::expected<std::string, AdapterError> path() const override;
  std::vector<std::string> headers(std::string_view key) const override;
  Json build_request_body(const ChatRequest& request) const override;
  std::expected<LoweredEvent, AdapterError> lower_event(const SseEvent& event, std::string_view turn_id) override;
  std::string no_key_detail() const override { return "no active key for " + provider_id_; }
  std::string end_of_body_text() const override { return "SSE stream closed without [DONE] terminator"; }

 private:
  // Lowers one choice's delta and finish reason into `out`.
  std::optional<AdapterError> lower_choice(const Json& choice, std::string_view turn_id, LoweredEvent& out);
  // Returns an error on a malformed fragment, nullopt on success.
  std::optional<AdapterError> lower_tool_calls(const Json& calls, std::string_view turn_id, LoweredEvent& out);

  std::string provider_id_;
  // Set once stream_start has been emitted, so it goes out at most once.
  bool started_ = false;
  std::optional<uint64_t> prompt_tokens_, completion_tokens_;
  // The last finish reason seen, held until [DONE].
  std::optional<StopReason> stop_;
  // Open tool calls, from the provider's index to the call id; emptied when a choice finishes with
  // "tool_calls".
  std::map<uint64_t, std::string> tool_slots_;
};

}  // namespace zv::services::external_http::openai_compatible
