#include "services/external_http/chat.h"

#include <functional>

#include "base/ids.h"
#include "base/json_read.h"
#include "services/external_http/anthropic.h"
#include "services/external_http/openai_compatible.h"
#include "base/strict_reader.h"
#include "base/utf8.h"
#include "services/provider_hosts/provider_hosts.h"
#include "services/provider_keys/lookup.h"
#include "services/secret_store/blob.h"

namespace zv::services::external_http {

namespace {

// The temperature travels as a double but holds single precision.
Result<double> as_f32(const Json& v) {
  ZV_TRY(f, jsonread::as_f32(v));
  return static_cast<double>(f);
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
  ZV_TRY(turn, rec.required("turnId", &jsonread::as_string_by<ids::turn_id>));
  ZV_TRY(profile, rec.required("profileId", &jsonread::as_string_by<ids::profile_id>));
  ZV_TRY(provider, rec.required("providerId", &jsonread::as_string));
  ZV_TRY(model, rec.required("model", &jsonread::as_string_by<ids::model_name>));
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

namespace {

// The profile's key for the adapter's provider, checked fit to travel in a
// header; the caller wipes it after use.
std::expected<std::string, AdapterError> read_key(const std::filesystem::path& app_data_dir,
                                                  const ChatRequest& request, const ChatAdapter& adapter) {
  const std::string& provider = adapter.provider_id();
  auto active = provider_keys::lookup::list_active_keys_for_profile(app_data_dir, request.profile_id);
  if (!active)
    return std::unexpected(AdapterError::not_configured(provider, "list_active_keys failed: " + active.error()));
  auto ref = std::find_if(active->begin(), active->end(), [&](const auto& r) { return r.provider_id == provider; });
  if (ref == active->end()) return std::unexpected(AdapterError::not_configured(provider, adapter.no_key_detail()));
  auto key = provider_keys::lookup::get_provider_key(app_data_dir, request.profile_id, provider, ref->key_name);
  if (!key) return std::unexpected(AdapterError::not_configured(provider, "get_provider_key failed: " + key.error()));
  // A line break in the key would let the header carry a second header.
  if (provider_hosts::key_has_control_characters(*key)) {
    secret_store::blob::wipe(*key);
    return std::unexpected(AdapterError::network(provider, std::string(provider_hosts::kKeyControlCharactersMessage)));
  }
  return std::move(*key);
}

// Reads one streamed answer: the start of the body of a refused request, or
// the events of an accepted one, lowered and emitted as they complete.
class StreamReader {
 public:
  StreamReader(ChatAdapter& adapter, const EmitFn& emit, std::string_view turn_id)
      : adapter_(adapter), provider_(adapter.provider_id()), emit_(emit), turn_id_(turn_id) {}

  bool on_head(const HttpHead& head) {
    status_ = static_cast<uint16_t>(head.status);
    success_status_ = head.status >= 200 && head.status <= 299;
    if (!success_status_) retry_after_ = retry_after_from_header(head.header("retry-after"));
    return true;
  }

  bool on_data(std::string_view chunk) {
    if (!success_status_) {
      // Only the first 500 characters are kept; a little more than that in
      // bytes is enough.
      error_body_.append(chunk.substr(0, std::min(chunk.size(), kErrorBodyBytes - std::min(kErrorBodyBytes, error_body_.size()))));
      return error_body_.size() < kErrorBodyBytes;
    }
    auto added = parser_.push_bytes(chunk);
    if (!added) {
      failure_ = AdapterError::wire_format(provider_, added.error());
      return false;
    }
    return drain();
  }

  // What ends the turn once the exchange is over; nothing when a terminal
  // item went out already.
  std::optional<AdapterError> finish(const PostOutcome& outcome) {
    if (failure_) return failure_;
    if (ended_) return std::nullopt;
    if (!outcome.got_head) return AdapterError::network(provider_, outcome.error, outcome.timed_out);
    if (!success_status_)
      return map_http_status(status_, first_chars(utf8::decode_lossy(outcome.ok() ? error_body_ : ""), 500), retry_after_,
                             provider_);
    if (!outcome.ok()) return AdapterError::network(provider_, "stream read failed: " + outcome.error, outcome.timed_out);
    // A CR at the very end of the body ends its line; what it completes is
    // read before the stream counts as cut.
    if (auto added = parser_.finish(); !added) return AdapterError::wire_format(provider_, added.error());
    drain();
    if (failure_) return failure_;
    if (ended_) return std::nullopt;
    return AdapterError::wire_format(provider_, adapter_.end_of_body_text());
  }

 private:
  static constexpr std::size_t kErrorBodyBytes = 4096;

  // Lowers and emits every queued event; false once the turn has ended.
  bool drain() {
    while (parser_.has_event()) {
      SseEvent event = parser_.pop_event();
      if (adapter_.needs_event_name() && !event.event) {
        failure_ = AdapterError::wire_format(provider_, "SSE event missing 'event:' field");
        return false;
      }
      auto lowered = adapter_.lower_event(event, turn_id_);
      if (!lowered) {
        failure_ = lowered.error();
        return false;
      }
      for (const auto& item : lowered->items) {
        if (auto st = emit_(item); !st) {
          failure_ = AdapterError::network(provider_, "event emit failed: " + st.error());
          return false;
        }
      }
      if (lowered->terminal) {
        ended_ = true;
        return false;
      }
    }
    return true;
  }

  ChatAdapter& adapter_;
  const std::string& provider_;
  const EmitFn& emit_;
  std::string_view turn_id_;
  std::optional<AdapterError> failure_;  // not yet reported
  bool ended_ = false;                   // a terminal item went out, or emission failed
  bool success_status_ = false;
  uint16_t status_ = 0;
  std::optional<uint64_t> retry_after_;
  std::string error_body_;
  SseParser parser_;
};

}  // namespace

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
  auto key = read_key(app_data_dir, request, adapter);
  if (!key) return emit_error(emit, turn_id, key.error());

  std::string body = outgoing_body(adapter.build_request_body(request));
  std::vector<std::string> headers = adapter.headers(*key);
  secret_store::blob::wipe(*key);

  StreamReader reader(adapter, emit, turn_id);
  auto outcome = http_post(
      *origin + *path, headers, body, options.limits, [&](const HttpHead& head) { return reader.on_head(head); },
      [&](std::string_view chunk) { return reader.on_data(chunk); }, options.stop, options.before_send);
  for (auto& h : headers) secret_store::blob::wipe(h);
  if (outcome.stopped) {
    Json stopped = delta::stream_error(turn_id, AdapterError::network(provider, kStoppedDetail));
    if (!outcome.sent) stopped[kUnsentMember] = true;
    (void)emit(stopped);
    return;
  }
  if (auto end = reader.finish(outcome)) emit_error(emit, turn_id, *end);
}

}  // namespace zv::services::external_http
