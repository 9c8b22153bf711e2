/*
 * Declares the claude chat adapter, which builds streaming requests and lowers the reply's events,
 * and its two mapping functions for stop reasons and errors.
 */
#pragma once
// The messages streaming API of the "claude" provider.
#include <map>
#include <optional>
#include <string>

#include "services/external_http/chat.h"

namespace zv::services::external_http::anthropic {

StopReason map_stop_reason(std::string_view reason);
AdapterError map_sse_error(const Json& data);

// Use one instance per stream: the stop reason and open tool blocks are not cleared when a new
// message starts.
class Adapter : public ChatAdapter {
 public:
  const std::string& provider_id() const override { return provider_id_; }
  std::expected<std::string, AdapterError> path() const override { return "/v1/messages"; }
  std::vector<std::string> headers(std::string_view key) const override;
  Json build_request_body(const ChatRequest& request) const override;
  // lower_event branches on the event name alone.
  bool needs_event_name() const override { return true; }
  std::expected<LoweredEvent, AdapterError> lower_event(const SseEvent& event, std::string_view turn_id) override;
  std::string no_key_detail() const override { return "no active key for anthropic"; }
  std::string end_of_body_text() const override { return "SSE stream closed without message_stop"; }

 private:
  std::string provider_id_ = "claude";
  Usage usage_;
  std::optional<StopReason> stop_;
  // Tool call ids by content block index, for blocks still open.
  std::map<uint64_t, std::string> tool_blocks_;
};

}  // namespace zv::services::external_http::anthropic
