#include "services/external_http/openai_compatible.h"

#include <array>
#include <cstdio>
#include <utility>

#include "services/ai_runtime/text.h"
#include "services/external_http/json_view.h"

namespace zv::services::external_http::openai_compatible {

namespace {

namespace text = services::ai_runtime::text;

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

// An assistant message with nothing to say and no tool calls is refused by
// several providers, so it is left out.
bool is_empty_assistant(const Json& m) {
  if (!m.is_object()) return false;
  const std::string* role = jv::string_member(m, "role");
  if (!role || *role != "assistant") return false;
  if (jv::member(m, "tool_calls")) return false;
  const Json* content = jv::member(m, "content");
  if (!content || content->is_null()) return true;
  if (!content->is_string()) return false;
  const auto& s = content->get_ref<const std::string&>();
  return text::is_valid_utf8(s) && text::is_blank(s);
}

NormalizedDelta item(const std::string& turn_id, auto body) { return NormalizedDelta{turn_id, std::move(body)}; }

}  // namespace

std::optional<std::string_view> chat_completions_path(std::string_view provider_id) {
  for (const auto& [id, path] : kPaths)
    if (id == provider_id) return path;
  return std::nullopt;
}

std::optional<std::string> chat_completions_url_for_provider(std::string_view provider_id,
                                                             std::optional<std::string> origin) {
  auto path = chat_completions_path(provider_id);
  if (!path || !origin) return std::nullopt;
  return *origin + std::string(*path);
}

http::Headers request_headers(std::string_view key) {
  return {{"content-type", "application/json"},
          {"authorization", "Bearer " + std::string(key)},
          {"accept", "text/event-stream"}};
}

Json build_request_body(const ExternalChatStartRequest& r) {
  Json body = Json::object();
  body["model"] = r.model;
  Json messages;
  if (r.messages.is_array()) {
    messages = Json::array();
    if (r.system) messages.push_back(Json{{"role", "system"}, {"content", *r.system}});
    for (const auto& m : r.messages)
      if (!is_empty_assistant(m)) messages.push_back(m);
  } else if (r.system) {
    std::fprintf(stderr,
                 "openai_compatible: request.messages is not a JSON array (provider_id=%s); falling back to "
                 "system-only payload.\n",
                 r.provider_id.c_str());
    messages = Json::array({Json{{"role", "system"}, {"content", *r.system}}});
  } else {
    messages = r.messages;
  }
  body["messages"] = std::move(messages);
  body["stream"] = true;
  body["max_tokens"] = r.max_tokens.value_or(kDefaultMaxTokens);
  if (r.temperature) body["temperature"] = widened(*r.temperature);
  if (r.tools) body["tools"] = *r.tools;
  return body;
}

StopReason map_finish_reason(std::string_view reason) {
  if (reason == "stop") return StopReason::end_turn();
  if (reason == "length") return StopReason::of(StopReason::Kind::MaxTokens);
  if (reason == "tool_calls" || reason == "function_call") return StopReason::of(StopReason::Kind::ToolUse);
  if (reason == "content_filter") return StopReason::of(StopReason::Kind::SafetyFilter);
  return StopReason::other(std::string(reason));
}

AdapterError map_inline_error(const Json& error, const std::string& provider_id) {
  std::string type = jv::string_or_empty(error, "type");
  std::string message = jv::string_or_empty(error, "message");
  if (type == "server_error") return AdapterError::transient(provider_id, 500);
  if (type == "invalid_api_key" || type == "authentication_error") return AdapterError::key_invalid(provider_id);
  if (type == "insufficient_quota") return AdapterError::quota_exhausted(provider_id);
  if (type == "rate_limit_exceeded") return AdapterError::rate_limited(provider_id, std::nullopt);
  if (type == "invalid_request_error") return AdapterError::query_invalid(provider_id, message);
  return AdapterError::wire_format(provider_id, "unknown error.type='" + type + "': " + message);
}

std::expected<Lowered, AdapterError> lower_event(std::string_view data, const std::string& turn_id,
                                                 const std::string& provider_id, StreamState& state) {
  Lowered out;
  if (data == "[DONE]") {
    Usage u;
    u.input_tokens = state.prompt_tokens;
    u.output_tokens = state.completion_tokens;
    out.items.push_back(item(turn_id, StreamEnd{state.pending_stop.value_or(StopReason::end_turn()), usage_if_any(u)}));
    out.terminal = true;
    return out;
  }
  auto parsed = jv::parse(data);
  if (!parsed) return std::unexpected(AdapterError::wire_format(provider_id, "SSE JSON parse failed: " + parsed.error()));
  const Json& v = *parsed;
  if (const Json* err = jv::member(v, "error")) {
    out.items.push_back(item(turn_id, StreamError{map_inline_error(*err, provider_id)}));
    out.terminal = true;
    return out;
  }
  if (!state.started) {
    out.items.push_back(item(turn_id, StreamStart{provider_id, jv::string_or_empty(v, "model")}));
    state.started = true;
  }
  if (const Json* usage = jv::member(v, "usage")) {
    if (auto n = jv::u64_member(*usage, "prompt_tokens")) state.prompt_tokens = n;
    if (auto n = jv::u64_member(*usage, "completion_tokens")) state.completion_tokens = n;
  }
  const Json* choices = jv::member(v, "choices");
  if (!choices || !choices->is_array()) return out;
  for (const Json& choice : *choices) {
    const Json* delta = jv::member(choice, "delta");
    if (!delta) continue;
    if (const std::string* s = jv::string_member(*delta, "content"); s && !s->empty())
      out.items.push_back(item(turn_id, TextChunk{*s}));
    for (std::string_view name : {"reasoning_content", "reasoning", "reasoning_text"}) {
      const Json* r = jv::member(*delta, name);
      if (!r) continue;
      if (r->is_string() && !r->get_ref<const std::string&>().empty())
        out.items.push_back(item(turn_id, ThinkingChunk{r->get<std::string>()}));
      break;
    }
    if (const Json* calls = jv::member(*delta, "tool_calls"); calls && calls->is_array()) {
      for (const Json& call : *calls) {
        auto index = jv::u64_member(call, "index");
        if (!index) return std::unexpected(AdapterError::wire_format(provider_id, "tool_calls entry missing .index"));
        if (const std::string* id = jv::string_member(call, "id"); id && !id->empty()) {
          std::string name;
          if (const Json* fn = jv::member(call, "function")) name = jv::string_or_empty(*fn, "name");
          state.tool_slots[*index] = *id;
          out.items.push_back(item(turn_id, ToolCallStart{*id, std::move(name)}));
        }
        const Json* fn = jv::member(call, "function");
        const std::string* args = fn ? jv::string_member(*fn, "arguments") : nullptr;
        if (args && !args->empty()) {
          auto slot = state.tool_slots.find(*index);
          if (slot == state.tool_slots.end())
            return std::unexpected(AdapterError::wire_format(
                provider_id, "tool_calls args for slot " + std::to_string(*index) + " with no prior id"));
          out.items.push_back(item(turn_id, ToolCallArgsChunk{slot->second, *args}));
        }
      }
    }
    if (const std::string* finish = jv::string_member(choice, "finish_reason")) {
      state.pending_stop = map_finish_reason(*finish);
      if (*finish == "tool_calls") {
        // The map is ordered by index, so slots close in ascending order.
        for (auto& [index, id] : state.tool_slots) out.items.push_back(item(turn_id, ToolCallEnd{std::move(id)}));
        state.tool_slots.clear();
      }
    }
  }
  return out;
}

}  // namespace zv::services::external_http::openai_compatible
