#include "services/external_http/chat.h"

#include <functional>

#include "lib/json_read.h"
#include "services/external_http/anthropic.h"
#include "services/external_http/openai_compatible.h"
#include "lib/strict_reader.h"
#include "services/provider_hosts/provider_hosts.h"
#include "services/provider_keys/lookup.h"
#include "services/secret_store/blob.h"

namespace zv::services::external_http {

namespace {

// The temperature travels as a double but holds single precision.
Result<double> as_f32(const Json& v) {
  auto f = jsonread::as_f32(v);
  if (!f) return fail(f.error());
  return static_cast<double>(*f);
}

Result<Json> as_any(const Json& v) { return v; }

// Ends a turn: the error as the one terminal item, whatever becomes of it.
void emit_error(const EmitFn& emit, std::string_view turn_id, const AdapterError& e) {
  (void)emit(delta::stream_error(turn_id, e));
}

}  // namespace

Result<ChatRequest> chat_request_from_json(const Json& v) {
  // The request is a record given as an object; an array is no request.
  ZV_TRY(rec, strict::Fields::open_object(v, "ExternalChatStartRequest"));
  ChatRequest r;
  ZV_TRY(turn, rec.required("turnId", &jsonread::as_string));
  ZV_TRY(profile, rec.required("profileId", &jsonread::as_string));
  ZV_TRY(provider, rec.required("providerId", &jsonread::as_string));
  ZV_TRY(model, rec.required("model", &jsonread::as_string));
  ZV_TRY(messages, rec.required("messages", &as_any));
  ZV_TRY(max_tokens, rec.optional("maxTokens", &jsonread::as_u32));
  ZV_TRY(temperature, rec.optional("temperature", &as_f32));
  ZV_TRY(system, rec.optional("system", &jsonread::as_string));
  ZV_TRY(tools, rec.optional("tools", &as_any));
  r.turn_id = std::move(turn);
  r.profile_id = std::move(profile);
  r.provider_id = std::move(provider);
  r.model = std::move(model);
  r.messages = std::move(messages);
  r.max_tokens = max_tokens;
  r.temperature = temperature;
  r.system = std::move(system);
  r.tools = std::move(tools);
  return r;
}

std::unique_ptr<ChatAdapter> chat_adapter_for(std::string_view provider_id) {
  if (provider_id == "claude") return std::make_unique<anthropic::Adapter>();
  if (openai_compatible::chat_completions_path(provider_id)) {
    return std::make_unique<openai_compatible::Adapter>(std::string(provider_id));
  }
  return nullptr;
}

void run_chat_stream(const std::filesystem::path& app_data_dir, const ChatRequest& request, ChatAdapter& adapter,
                     const EmitFn& emit, const ChatStreamOptions& options) {
  const std::string& turn_id = request.turn_id;
  const std::string& provider = adapter.provider_id();

  auto path = adapter.path();
  if (!path) return emit_error(emit, turn_id, path.error());
  auto origin = options.origin ? options.origin : provider_hosts::api_origin(provider);
  if (!origin) {
    return emit_error(emit, turn_id, AdapterError::not_configured(provider, "no API host for " + provider));
  }

  auto active = provider_keys::lookup::list_active_keys_for_profile(app_data_dir, request.profile_id);
  if (!active) {
    return emit_error(emit, turn_id, AdapterError::not_configured(provider, "list_active_keys failed: " + active.error()));
  }
  auto ref = std::find_if(active->begin(), active->end(), [&](const auto& r) { return r.provider_id == provider; });
  if (ref == active->end()) return emit_error(emit, turn_id, AdapterError::not_configured(provider, adapter.no_key_detail()));
  auto key = provider_keys::lookup::get_provider_key(app_data_dir, request.profile_id, provider, ref->key_name);
  if (!key) {
    return emit_error(emit, turn_id, AdapterError::not_configured(provider, "get_provider_key failed: " + key.error()));
  }
  // A line break in the key would let the header carry a second header.
  if (provider_hosts::key_has_control_characters(*key)) {
    secret_store::blob::wipe(*key);
    return emit_error(emit, turn_id,
                      AdapterError::network(provider, std::string(provider_hosts::kKeyControlCharactersMessage)));
  }

  std::string body = dump_sorted_compact(adapter.build_request_body(request));
  std::vector<std::string> headers = adapter.headers(*key);
  secret_store::blob::wipe(*key);

  std::optional<AdapterError> failure;  // not yet reported
  bool ended = false;                   // a terminal item went out, or emission failed
  bool success_status = false;
  uint16_t status = 0;
  std::optional<uint64_t> retry_after;
  std::string error_body;
  SseParser parser;
  // Lowers and emits every queued event; false once the turn has ended.
  std::function<bool()> drain;

  auto on_head = [&](const HttpHead& head) {
    status = static_cast<uint16_t>(head.status);
    success_status = head.status >= 200 && head.status <= 299;
    if (!success_status) retry_after = retry_after_from_header(head.header("retry-after"));
    return true;
  };
  auto on_data = [&](std::string_view chunk) {
    if (!success_status) {
      // Only the first 500 characters are kept; a little more than that in
      // bytes is enough.
      error_body.append(chunk.substr(0, std::min(chunk.size(), std::size_t{4096} - std::min<std::size_t>(4096, error_body.size()))));
      return error_body.size() < 4096;
    }
    auto added = parser.push_bytes(chunk);
    if (!added) {
      failure = AdapterError::wire_format(provider, added.error());
      return false;
    }
    return drain();
  };
  drain = [&]() -> bool {
    while (parser.has_event()) {
      SseEvent event = parser.pop_event();
      if (adapter.needs_event_name() && !event.event) {
        failure = AdapterError::wire_format(provider, "SSE event missing 'event:' field");
        return false;
      }
      auto lowered = adapter.lower_event(event, turn_id);
      if (!lowered) {
        failure = lowered.error();
        return false;
      }
      for (const auto& item : lowered->items) {
        if (auto st = emit(item); !st) {
          failure = AdapterError::network(provider, "event emit failed: " + st.error());
          return false;
        }
      }
      if (lowered->terminal) {
        ended = true;
        return false;
      }
    }
    return true;
  };

  auto outcome = http_post(*origin + *path, headers, body, options.limits, on_head, on_data);
  for (auto& h : headers) secret_store::blob::wipe(h);
  if (failure) return emit_error(emit, turn_id, *failure);
  if (ended) return;
  if (!outcome.got_head) return emit_error(emit, turn_id, AdapterError::network(provider, outcome.error));
  if (!success_status) {
    return emit_error(emit, turn_id,
                      map_http_status(status, first_chars(utf8_lossy(outcome.ok() ? error_body : ""), 500), retry_after,
                                      provider));
  }
  if (!outcome.ok()) {
    return emit_error(emit, turn_id, AdapterError::network(provider, "stream read failed: " + outcome.error));
  }
  // A CR at the very end of the body ends its line; what it completes is
  // read before the stream counts as cut.
  if (auto added = parser.finish(); !added) {
    return emit_error(emit, turn_id, AdapterError::wire_format(provider, added.error()));
  }
  drain();
  if (failure) return emit_error(emit, turn_id, *failure);
  if (ended) return;
  emit_error(emit, turn_id, AdapterError::wire_format(provider, adapter.end_of_body_text()));
}

}  // namespace zv::services::external_http
