#include "services/external_http/anthropic.h"

#include "services/external_http/json_view.h"

namespace zv::services::external_http::anthropic {

namespace {

const std::string kProvider(kProviderId);

NormalizedDelta item(const std::string& turn_id, auto body) { return NormalizedDelta{turn_id, std::move(body)}; }

std::unexpected<AdapterError> wire(std::string detail) {
  return std::unexpected(AdapterError::wire_format(kProvider, std::move(detail)));
}

}  // namespace

http::Headers request_headers(std::string_view key) {
  return {{"content-type", "application/json"},
          {"x-api-key", std::string(key)},
          {"anthropic-version", std::string(kApiVersion)},
          {"accept", "text/event-stream"}};
}

Json build_request_body(const ExternalChatStartRequest& r) {
  Json body = Json::object();
  body["model"] = r.model;
  body["messages"] = r.messages;
  body["stream"] = true;
  body["max_tokens"] = r.max_tokens.value_or(kDefaultMaxTokens);
  if (r.system) body["system"] = *r.system;
  if (r.temperature) body["temperature"] = widened(*r.temperature);
  if (r.tools) body["tools"] = *r.tools;
  return body;
}

StopReason map_stop_reason(std::string_view reason) {
  if (reason == "end_turn") return StopReason::end_turn();
  if (reason == "max_tokens") return StopReason::of(StopReason::Kind::MaxTokens);
  if (reason == "stop_sequence") return StopReason::of(StopReason::Kind::StopSequence);
  if (reason == "tool_use") return StopReason::of(StopReason::Kind::ToolUse);
  return StopReason::other(std::string(reason));
}

AdapterError map_sse_error(const Json& data) {
  const Json* error = jv::member(data, "error");
  if (!error) return AdapterError::wire_format(kProvider, "error event missing .error");
  std::string type = jv::string_or_empty(*error, "type");
  std::string message = jv::string_or_empty(*error, "message");
  if (type == "api_error") return AdapterError::transient(kProvider, 500);
  if (type == "authentication_error" || type == "permission_error") return AdapterError::key_invalid(kProvider);
  if (type == "rate_limit_error") return AdapterError::rate_limited(kProvider, std::nullopt);
  if (type == "overloaded_error") return AdapterError::quota_exhausted(kProvider);
  if (type == "invalid_request_error") return AdapterError::query_invalid(kProvider, message);
  return AdapterError::wire_format(kProvider, "unknown error.type='" + type + "': " + message);
}

std::expected<Lowered, AdapterError> lower_event(std::string_view event, std::string_view data,
                                                 const std::string& turn_id, StreamState& s) {
  auto parsed = jv::parse(data);
  if (!parsed) return wire("SSE JSON parse failed on event '" + std::string(event) + "': " + parsed.error());
  const Json& v = *parsed;
  Lowered out;

  if (event == "ping") {
    out.items.push_back(item(turn_id, Ping{}));
  } else if (event == "error") {
    out.items.push_back(item(turn_id, StreamError{map_sse_error(v)}));
    out.terminal = true;
  } else if (event == "message_start") {
    const Json* message = jv::member(v, "message");
    if (!message) return wire("message_start: missing .message");
    if (const Json* usage = jv::member(*message, "usage")) {
      s.input_tokens = jv::u64_member(*usage, "input_tokens");
      s.cache_read_tokens = jv::u64_member(*usage, "cache_read_input_tokens");
      s.cache_creation_tokens = jv::u64_member(*usage, "cache_creation_input_tokens");
      s.output_tokens = jv::u64_member(*usage, "output_tokens");
    }
    out.items.push_back(item(turn_id, StreamStart{kProvider, jv::string_or_empty(*message, "model")}));
  } else if (event == "message_delta") {
    if (const Json* delta = jv::member(v, "delta"))
      if (const std::string* stop = jv::string_member(*delta, "stop_reason")) s.pending_stop = map_stop_reason(*stop);
    if (const Json* usage = jv::member(v, "usage")) {
      if (auto n = jv::u64_member(*usage, "output_tokens")) s.output_tokens = n;
      if (auto n = jv::u64_member(*usage, "cache_read_input_tokens")) s.cache_read_tokens = n;
      if (auto n = jv::u64_member(*usage, "cache_creation_input_tokens")) s.cache_creation_tokens = n;
    }
  } else if (event == "message_stop") {
    Usage u{s.input_tokens, s.output_tokens, s.cache_read_tokens, s.cache_creation_tokens};
    out.items.push_back(item(turn_id, StreamEnd{s.pending_stop.value_or(StopReason::end_turn()), usage_if_any(u)}));
    out.terminal = true;
  } else if (event == "content_block_start") {
    auto index = jv::u64_member(v, "index");
    if (!index) return wire("content_block_start: missing .index");
    const Json* block = jv::member(v, "content_block");
    if (!block) return wire("content_block_start: missing .content_block");
    const std::string* type = jv::string_member(*block, "type");
    if (!type || *type != "tool_use") return out;
    const std::string* id = jv::string_member(*block, "id");
    if (!id) return wire("tool_use block missing .id");
    s.tool_blocks[*index] = *id;
    out.items.push_back(item(turn_id, ToolCallStart{*id, jv::string_or_empty(*block, "name")}));
  } else if (event == "content_block_delta") {
    auto index = jv::u64_member(v, "index");
    if (!index) return wire("content_block_delta: missing .index");
    const Json* delta = jv::member(v, "delta");
    if (!delta) return wire("content_block_delta: missing .delta");
    const std::string* type = jv::string_member(*delta, "type");
    if (!type) return out;
    if (*type == "input_json_delta") {
      std::string partial = jv::string_or_empty(*delta, "partial_json");
      auto block = s.tool_blocks.find(*index);
      if (block == s.tool_blocks.end())
        return wire("input_json_delta for index " + std::to_string(*index) + " with no prior tool_use block");
      out.items.push_back(item(turn_id, ToolCallArgsChunk{block->second, std::move(partial)}));
    } else if (*type == "thinking_delta") {
      out.items.push_back(item(turn_id, ThinkingChunk{jv::string_or_empty(*delta, "thinking")}));
    } else if (*type == "text_delta") {
      out.items.push_back(item(turn_id, TextChunk{jv::string_or_empty(*delta, "text")}));
    }
  } else if (event == "content_block_stop") {
    auto index = jv::u64_member(v, "index");
    if (!index) return wire("content_block_stop: missing .index");
    if (auto block = s.tool_blocks.find(*index); block != s.tool_blocks.end()) {
      out.items.push_back(item(turn_id, ToolCallEnd{std::move(block->second)}));
      s.tool_blocks.erase(block);
    }
  }
  return out;
}

}  // namespace zv::services::external_http::anthropic
