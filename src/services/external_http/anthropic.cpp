/*
 * Translates between the app's chat types and the claude provider's messages API: it builds the
 * request headers and body, and lowers each server-sent event into zero or more deltas.
 * lower_event parses the event's JSON and then branches on the event name. Usage, the stop reason
 * and the ids of open tool blocks gather in the adapter while the stream runs; message_stop
 * reports the first two, and later block events look up the ids. Malformed events return an error,
 * while an error sent by the provider becomes a delta that ends the stream.
 */
#include "services/external_http/anthropic.h"

#include "base/quoted.h"
#include "services/external_http/json_util.h"

namespace zv::services::external_http::anthropic {

namespace {
const std::string kProvider = "claude";

AdapterError wire(std::string detail) { return AdapterError::wire_format(kProvider, std::move(detail)); }

// A content block's delta: tool-call arguments (for a block a tool_use
// start opened), thinking or text.
std::expected<void, AdapterError> lower_block_delta(const Json& v, uint64_t index,
                                                    const std::map<uint64_t, std::string>& tool_blocks,
                                                    std::string_view turn_id, LoweredEvent& out) {
  const Json* d = jsonu::member(v, "delta");
  if (!d) return std::unexpected(wire("content_block_delta: missing .delta"));
  auto type = jsonu::string_of(jsonu::member(*d, "type"));
  if (type == "input_json_delta") {
    // Argument chunks carry just the block index, so the tool call's id comes from the
    // content_block_start seen earlier. Without one the chunk belongs to no known call, and that
    // is a wire error.
    auto block = tool_blocks.find(index);
    if (block == tool_blocks.end()) {
      return std::unexpected(
          wire("input_json_delta for index " + std::to_string(index) + " with no prior tool_use block"));
    }
    out.items.push_back(delta::tool_call_args_chunk(
        turn_id, block->second, jsonu::string_of(jsonu::member(*d, "partial_json")).value_or("")));
  } else if (type == "thinking_delta") {
    out.items.push_back(delta::thinking_chunk(turn_id, jsonu::string_of(jsonu::member(*d, "thinking")).value_or("")));
  } else if (type == "text_delta") {
    out.items.push_back(delta::text_chunk(turn_id, jsonu::string_of(jsonu::member(*d, "text")).value_or("")));
  }
  // A delta of another type, or of none, adds no item and is not an error.
  return {};
}

}  // namespace

StopReason map_stop_reason(std::string_view r) {
  using K = StopReason::Kind;
  if (r == "end_turn") return {K::EndTurn, {}};
  if (r == "max_tokens") return {K::MaxTokens, {}};
  if (r == "stop_sequence") return {K::StopSequence, {}};
  if (r == "tool_use") return {K::ToolUse, {}};
  // An unknown reason keeps its text, so the caller can still show what the provider sent.
  return {K::Other, std::string(r)};
}

// Sorts the provider's error.type into the adapter's error kinds. A missing .error is itself a
// wire error; a missing type falls through to the last line as an empty, unknown one.
AdapterError map_sse_error(const Json& data) {
  const Json* error = jsonu::member(data, "error");
  if (!error) return wire("error event missing .error");
  std::string type = jsonu::string_of(jsonu::member(*error, "type")).value_or("");
  std::string message = jsonu::string_of(jsonu::member(*error, "message")).value_or("");
  // An error inside the stream comes without an HTTP status of its own, so 500 stands in for it.
  if (type == "api_error") return AdapterError::transient(kProvider, 500);
  if (type == "authentication_error" || type == "permission_error") return AdapterError::key_invalid(kProvider);
  // The event is not searched for a retry delay, so none is passed on.
  if (type == "rate_limit_error") return AdapterError::rate_limited(kProvider, std::nullopt);
  if (type == "overloaded_error") return AdapterError::quota_exhausted(kProvider);
  if (type == "invalid_request_error") return AdapterError::query_invalid(kProvider, message);
  return wire("unknown error.type='" + quoted_part(type) + "': " + message);
}

std::vector<std::string> Adapter::headers(std::string_view key) const {
  return {"content-type: application/json", "x-api-key: " + std::string(key), "anthropic-version: 2023-06-01",
          "accept: text/event-stream"};
}

Json Adapter::build_request_body(const ChatRequest& r) const {
  Json body = Json::object();
  body["model"] = r.model;
  body["messages"] = r.messages;
  body["stream"] = true;
  // The API requires max_tokens, so it is sent even when the request names none; the optional
  // fields below are left out instead.
  body["max_tokens"] = r.max_tokens.value_or(4096);
  if (r.system) body["system"] = *r.system;
  if (r.temperature) body["temperature"] = *r.temperature;
  if (r.tools) body["tools"] = *r.tools;
  return body;
}

// Handles one event and updates the state kept for the stream, so events must arrive in stream
// order. The JSON is parsed before the name is looked at, so even an event of an unknown name
// fails if its data does not parse.
std::expected<LoweredEvent, AdapterError> Adapter::lower_event(const SseEvent& event, std::string_view turn_id) {
  const std::string name = event.event.value_or("");
  auto parsed = jsonu::parse(event.data);
  if (!parsed) return std::unexpected(wire("SSE JSON parse failed on event '" + name + "': " + parsed.error()));
  const Json& v = *parsed;
  LoweredEvent out;
  // Shared by the three content_block events, which cannot be matched to a block without an index;
  // the name passed in goes into the error text.
  auto index_of = [&](std::string_view what) -> std::expected<uint64_t, AdapterError> {
    auto i = jsonu::non_negative_int(jsonu::member(v, "index"));
    if (!i) return std::unexpected(wire(std::string(what) + ": missing .index"));
    return *i;
  };

  if (name == "ping") {
    out.items.push_back(delta::ping(turn_id));
  } else if (name == "error") {
    // The event itself was read correctly, so this returns a value rather than an unexpected: the
    // failure travels as a delta, and the two flags mark the stream as finished by an error.
    out.items.push_back(delta::stream_error(turn_id, map_sse_error(v)));
    out.terminal = true;
    out.reports_error = true;
  } else if (name == "message_start") {
    const Json* message = jsonu::member(v, "message");
    if (!message) return std::unexpected(wire("message_start: missing .message"));
    if (const Json* u = jsonu::member(*message, "usage")) {
      // These four assignments replace the counts outright, so a field absent from this usage
      // object is left unset.
      usage_.input_tokens = jsonu::non_negative_int(jsonu::member(*u, "input_tokens"));
      usage_.cache_read_tokens = jsonu::non_negative_int(jsonu::member(*u, "cache_read_input_tokens"));
      usage_.cache_creation_tokens = jsonu::non_negative_int(jsonu::member(*u, "cache_creation_input_tokens"));
      usage_.output_tokens = jsonu::non_negative_int(jsonu::member(*u, "output_tokens"));
    }
    out.items.push_back(
        delta::stream_start(turn_id, kProvider, jsonu::string_of(jsonu::member(*message, "model")).value_or("")));
  } else if (name == "message_delta") {
    if (const Json* d = jsonu::member(v, "delta")) {
      // Kept for message_stop, which does not carry the reason itself.
      if (auto r = jsonu::string_of(jsonu::member(*d, "stop_reason"))) stop_ = map_stop_reason(*r);
    }
    if (const Json* u = jsonu::member(v, "usage")) {
      // Output counts here are running totals, so they replace the earlier value instead of adding
      // to it: 1 at message_start and then 42 gives 42. A count missing from this event leaves the
      // earlier one in place.
      if (auto n = jsonu::non_negative_int(jsonu::member(*u, "output_tokens"))) usage_.output_tokens = n;
      if (auto n = jsonu::non_negative_int(jsonu::member(*u, "cache_read_input_tokens"))) usage_.cache_read_tokens = n;
      if (auto n = jsonu::non_negative_int(jsonu::member(*u, "cache_creation_input_tokens")))
        usage_.cache_creation_tokens = n;
    }
  } else if (name == "message_stop") {
    // If no message_delta gave a reason, a default StopReason is sent.
    out.items.push_back(delta::stream_end(turn_id, stop_.value_or(StopReason{}), usage_));
    out.terminal = true;
  } else if (name == "content_block_start") {
    ZV_TRY(index, index_of("content_block_start"));
    const Json* block = jsonu::member(v, "content_block");
    if (!block) return std::unexpected(wire("content_block_start: missing .content_block"));
    // Text and thinking blocks need no entry, because their deltas are lowered without an id;
    // their start adds no item.
    if (jsonu::string_of(jsonu::member(*block, "type")) == "tool_use") {
      auto id = jsonu::string_of(jsonu::member(*block, "id"));
      if (!id) return std::unexpected(wire("tool_use block missing .id"));
      // A second start for the same index replaces the id, and later chunks go to the new call.
      tool_blocks_[index] = *id;
      out.items.push_back(
          delta::tool_call_start(turn_id, *id, jsonu::string_of(jsonu::member(*block, "name")).value_or("")));
    }
  } else if (name == "content_block_delta") {
    ZV_TRY(index, index_of("content_block_delta"));
    ZV_TRY(lower_block_delta(v, index, tool_blocks_, turn_id, out));
  } else if (name == "content_block_stop") {
    ZV_TRY(index, index_of("content_block_stop"));
    // An index not found here belongs to a block that is not a tool call, so its stop is passed
    // over silently.
    if (auto block = tool_blocks_.find(index); block != tool_blocks_.end()) {
      out.items.push_back(delta::tool_call_end(turn_id, block->second));
      // Erased after the end delta has used the id; a later argument chunk for this index is then
      // an error until a new tool block opens.
      tool_blocks_.erase(block);
    }
  }
  // Reached with no items for event names without a branch, so new kinds of event do not break the
  // stream.
  return out;
}

}  // namespace zv::services::external_http::anthropic
