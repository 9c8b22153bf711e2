/*
 * Turns a chat request into a streaming chat-completions call and the server-sent events that
 * answer it into normalized deltas. The path, headers and body builders change no state. Incoming
 * events go to lower_event in arrival order; it hands choices to lower_choice, which hands tool
 * fragments to lower_tool_calls, and all three append to one LoweredEvent. Token counts, the stop
 * reason and open tool ids stay in the adapter between events, and the [DONE] event folds counts
 * and stop reason into the closing item. Nothing resets the start flag, counts or stop reason, so
 * an adapter serves one stream.
 */
#include "services/external_http/openai_compatible.h"

#include <array>
#include <utility>

#include "base/log_line.h"
#include "base/quoted.h"
#include "services/external_http/json_util.h"

namespace zv::services::external_http::openai_compatible {

namespace {

// An id missing here makes path() fail with not_configured. The array size must match the number
// of rows: a size too large would leave an empty pair that matches an empty provider id.
constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kPaths{{
    {"openai", "/v1/chat/completions"},
    {"xai", "/v1/chat/completions"},
    {"kimi", "/v1/chat/completions"},
    {"groq", "/openai/v1/chat/completions"},
    {"deepseek", "/v1/chat/completions"},
    {"cerebras", "/v1/chat/completions"},
    {"mistral_ai", "/v1/chat/completions"},
    {"openrouter", "/api/v1/chat/completions"},
    {"together_ai", "/v1/chat/completions"},
    {"nvidia_build", "/v1/chat/completions"},
    {"google_ai_studio", "/v1beta/openai/chat/completions"},
}};

// Whether a text holds only white space (the Unicode White_Space set).
bool blank(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    uint32_t cp;
    std::size_t n;
    // The lead byte gives the sequence length and its own payload bits. For E2 80 89, E2 gives cp
    // 2 and n 3; the next bytes make it 0x80 and then 0x2009, a thin space.
    if (c < 0x80) {
      cp = c, n = 1;
    } else if (c < 0xE0) {
      cp = c & 0x1F, n = 2;
    } else if (c < 0xF0) {
      cp = c & 0x0F, n = 3;
    } else {
      cp = c & 0x07, n = 4;
    }
    // The bound on i + k keeps a sequence cut off at the end of the text from reading past it.
    for (std::size_t k = 1; k < n && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += n;
    bool ws = (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
              (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
              cp == 0x3000;
    if (!ws) return false;
  }
  // Empty text skips the loop and counts as blank too.
  return true;
}

// An assistant message that says nothing and calls no tool.
bool empty_assistant_message(const Json& m) {
  if (!m.is_object()) return false;
  auto role = jsonu::string_of(jsonu::member(m, "role"));
  // An absent or non-string role compares unequal to "assistant", so such a message is kept. The
  // mere presence of tool_calls keeps a message, whatever its value.
  if (role != "assistant" || jsonu::member(m, "tool_calls")) return false;
  const Json* content = jsonu::member(m, "content");
  if (!content || content->is_null()) return true;
  // Content in array form is never judged empty, so messages made of parts are kept.
  return content->is_string() && blank(content->get_ref<const std::string&>());
}

}  // namespace

std::optional<std::string_view> chat_completions_path(std::string_view provider_id) {
  for (const auto& [id, path] : kPaths) {
    if (id == provider_id) return path;
  }
  return std::nullopt;
}

// A value outside the known ones becomes Other and keeps the provider's text; for the known ones
// the reason stays empty.
StopReason map_finish_reason(std::string_view r) {
  using K = StopReason::Kind;
  if (r == "stop") return {K::EndTurn, {}};
  if (r == "length") return {K::MaxTokens, {}};
  if (r == "tool_calls" || r == "function_call") return {K::ToolUse, {}};
  if (r == "content_filter") return {K::SafetyFilter, {}};
  return {K::Other, std::string(r)};
}

// Classifies by the error's type alone; the message is carried only for invalid requests and
// unknown types. An error that is no object yields two empty strings and ends as wire_format with
// an empty type in its text. A server_error is reported with the fixed status 500, since the type
// is all that is read here.
AdapterError map_inline_error(const Json& error, const std::string& p) {
  std::string type = jsonu::string_of(jsonu::member(error, "type")).value_or("");
  std::string message = jsonu::string_of(jsonu::member(error, "message")).value_or("");
  if (type == "server_error") return AdapterError::transient(p, 500);
  if (type == "invalid_api_key" || type == "authentication_error") return AdapterError::key_invalid(p);
  if (type == "insufficient_quota") return AdapterError::quota_exhausted(p);
  if (type == "rate_limit_exceeded") return AdapterError::rate_limited(p, std::nullopt);
  if (type == "invalid_request_error") return AdapterError::query_invalid(p, message);
  return AdapterError::wire_format(p, "unknown error.type='" + type + "': " + message);
}

std::expected<std::string, AdapterError> Adapter::path() const {
  if (auto p = chat_completions_path(provider_id_)) return std::string(*p);
  return std::unexpected(
      AdapterError::not_configured(provider_id_, "openai_compatible: unknown provider '" + quoted_part(provider_id_) + "'"));
}

std::vector<std::string> Adapter::headers(std::string_view key) const {
  return {"content-type: application/json", "authorization: Bearer " + std::string(key),
          "accept: text/event-stream"};
}

// Optional request fields are left out of the body when unset, except max_tokens, which falls back
// to 4096.
Json Adapter::build_request_body(const ChatRequest& r) const {
  Json body = Json::object();
  body["model"] = r.model;
  Json system_message;
  if (r.system) system_message = Json{{"role", "system"}, {"content", *r.system}};
  if (r.messages.is_array()) {
    Json list = Json::array();
    // The system text goes in ahead of the conversation, as the first message of the list.
    if (r.system) list.push_back(system_message);
    for (const auto& m : r.messages) {
      if (!empty_assistant_message(m)) list.push_back(m);
    }
    body["messages"] = std::move(list);
  } else if (r.system) {
    write_log_line("openai_compatible: request.messages is not a JSON array (provider_id=" + quoted_json(provider_id_) +
                   "); falling back to system-only payload.");
    body["messages"] = Json::array({system_message});
  } else {
    // With neither an array nor a system text, the value is forwarded unchanged.
    body["messages"] = r.messages;
  }
  body["stream"] = true;
  body["max_tokens"] = r.max_tokens.value_or(4096);
  if (r.temperature) body["temperature"] = *r.temperature;
  if (r.tools) body["tools"] = *r.tools;
  return body;
}

// Joins the fragments of tool calls by their index. A first fragment such as index 0, id "call_a"
// opens slot 0 and emits a start; a later one with only index 0 and arguments finds "call_a" in
// the slot and emits a chunk under that id.
std::optional<AdapterError> Adapter::lower_tool_calls(const Json& calls, std::string_view turn_id, LoweredEvent& out) {
  for (const auto& call : calls) {
    auto index = jsonu::non_negative_int(jsonu::member(call, "index"));
    if (!index) return AdapterError::wire_format(provider_id_, "tool_calls entry missing .index");
    const Json* fn = jsonu::member(call, "function");
    // The slot is filled before the arguments are looked at, so one fragment may carry both the id
    // and its first arguments.
    if (auto id = jsonu::string_of(jsonu::member(call, "id")); id && !id->empty()) {
      std::string name = fn ? jsonu::string_of(jsonu::member(*fn, "name")).value_or("") : "";
      tool_slots_[*index] = *id;
      out.items.push_back(delta::tool_call_start(turn_id, *id, name));
    }
    auto args = fn ? jsonu::string_of(jsonu::member(*fn, "arguments")) : std::nullopt;
    if (args && !args->empty()) {
      auto slot = tool_slots_.find(*index);
      // Arguments without an earlier id cannot be tied to a call, so the event fails instead of
      // emitting a chunk with no tool id.
      if (slot == tool_slots_.end()) {
        return AdapterError::wire_format(provider_id_,
                                         "tool_calls args for slot " + std::to_string(*index) + " with no prior id");
      }
      out.items.push_back(delta::tool_call_args_chunk(turn_id, slot->second, *args));
    }
  }
  return std::nullopt;
}

// Emits text, then thinking, then tool fragments, then tool ends, so an end comes after arguments
// that arrive in the same choice. A choice without a delta is skipped whole, its finish reason
// included.
std::optional<AdapterError> Adapter::lower_choice(const Json& choice, std::string_view turn_id, LoweredEvent& out) {
  const Json* d = jsonu::member(choice, "delta");
  if (!d) return std::nullopt;
  if (auto text = jsonu::string_of(jsonu::member(*d, "content")); text && !text->empty()) {
    out.items.push_back(delta::text_chunk(turn_id, *text));
  }
  // Three names for the same kind of text; the first one present ends the search even if its value
  // is null or empty, so text repeated under two names is emitted once.
  for (auto name : {"reasoning_content", "reasoning", "reasoning_text"}) {
    const Json* r = jsonu::member(*d, name);
    if (!r) continue;
    if (r->is_string() && !r->get_ref<const std::string&>().empty()) {
      out.items.push_back(delta::thinking_chunk(turn_id, r->get_ref<const std::string&>()));
    }
    break;
  }
  const Json* calls = jsonu::member(*d, "tool_calls");
  if (calls && calls->is_array()) {
    if (auto failed = lower_tool_calls(*calls, turn_id, out)) return failed;
  }
  if (auto finish = jsonu::string_of(jsonu::member(choice, "finish_reason"))) {
    // Only remembered here; the stream end is emitted at [DONE], which lets usage that arrives
    // after the finish reason still be counted.
    stop_ = map_finish_reason(*finish);
    if (*finish == "tool_calls") {
      // The map is ordered, so calls end by ascending index whatever order they started in.
      for (const auto& [index, id] : tool_slots_) out.items.push_back(delta::tool_call_end(turn_id, id));
      tool_slots_.clear();
    }
  }
  return std::nullopt;
}

// On failure the error replaces the whole event: items already gathered in `out` are dropped.
std::expected<LoweredEvent, AdapterError> Adapter::lower_event(const SseEvent& event, std::string_view turn_id) {
  LoweredEvent out;
  // The terminator is not JSON, so it must be caught before parsing. Without any finish reason the
  // stop defaults to EndTurn, and counts never received stay unset.
  if (event.data == "[DONE]") {
    Usage usage;
    usage.input_tokens = prompt_tokens_;
    usage.output_tokens = completion_tokens_;
    out.items.push_back(delta::stream_end(turn_id, stop_.value_or(StopReason{}), usage));
    out.terminal = true;
    return out;
  }
  auto parsed = jsonu::parse(event.data);
  if (!parsed) return std::unexpected(AdapterError::wire_format(provider_id_, "SSE JSON parse failed: " + parsed.error()));
  const Json& v = *parsed;
  // Checked before the start item, so a stream whose first event is an error yields no
  // stream_start.
  if (const Json* error = jsonu::member(v, "error")) {
    out.items.push_back(delta::stream_error(turn_id, map_inline_error(*error, provider_id_)));
    out.terminal = true;
    out.reports_error = true;
    return out;
  }
  if (!started_) {
    out.items.push_back(
        delta::stream_start(turn_id, provider_id_, jsonu::string_of(jsonu::member(v, "model")).value_or("")));
    started_ = true;
  }
  // Read apart from the choices, because usage can come in an event whose choices list is empty. A
  // later count overwrites an earlier one; a null usage or a missing count leaves the old value.
  if (const Json* usage = jsonu::member(v, "usage")) {
    if (auto n = jsonu::non_negative_int(jsonu::member(*usage, "prompt_tokens"))) prompt_tokens_ = n;
    if (auto n = jsonu::non_negative_int(jsonu::member(*usage, "completion_tokens"))) completion_tokens_ = n;
  }
  const Json* choices = jsonu::member(v, "choices");
  if (choices && choices->is_array()) {
    for (const auto& choice : *choices) {
      if (auto failed = lower_choice(choice, turn_id, out)) return std::unexpected(std::move(*failed));
    }
  }
  return out;
}

}  // namespace zv::services::external_http::openai_compatible
