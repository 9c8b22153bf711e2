/*
 * Runs one chat turn against either of two wire formats and passes on what arrives as normalised
 * items. run_chat_stream sets up a Dialect and calls stream_turn, which resolves the URL and key,
 * posts the request and lets a StreamSink parse, lower and emit events while the transfer is still
 * running. Afterwards stream_turn reads the sink's fields to learn how the exchange ended. An
 * error it returns has not been emitted yet, and run_chat_stream emits it as the turn's last item.
 */
#include "services/external_http/chat_stream.h"

#include <variant>

#include "services/ai_runtime/text.h"
#include "services/external_http/anthropic.h"
#include "services/external_http/json_view.h"
#include "services/external_http/openai_compatible.h"
#include "services/external_http/sse.h"
#include "services/provider_hosts/provider_hosts.h"

namespace zv::services::external_http {

namespace {

namespace text = services::ai_runtime::text;
namespace oc = openai_compatible;

// Enough bytes of an error body for its first 500 characters.
constexpr size_t kErrorBodyCap = 4 * kErrorBodyChars + 64;

// Carries the lowering state from one event to the next, so a Dialect serves a single turn. Of the
// two states, the one matching `kind` is used and the other stays as constructed.
struct Dialect {
  ChatDialect kind;
  std::string provider_id;
  oc::StreamState oc_state;
  anthropic::StreamState an_state;

  std::expected<oc::Lowered, AdapterError> lower(const SseEvent& e, const std::string& turn_id) {
    if (kind == ChatDialect::ChatCompletions) return oc::lower_event(e.data, turn_id, provider_id, oc_state);
    // The Messages lowering takes the event name as an argument, so an event without one ends the
    // turn as a wire-format error.
    if (!e.event) return std::unexpected(AdapterError::wire_format(provider_id, std::string(anthropic::kMissingEventName)));
    return anthropic::lower_event(*e.event, e.data, turn_id, an_state);
  }

  std::string_view end_of_body_text() const {
    return kind == ChatDialect::ChatCompletions ? oc::kEndOfBodyText : anthropic::kEndOfBodyText;
  }
};

// None after the exchange means no terminal event was lowered, which leaves stream_turn to work
// out the error.
enum class Ending { None, Done, ErrorReported };

// Borrows the dialect, turn id and emitter by reference; all three must outlive the transfer.
class StreamSink : public http::Sink {
 public:
  StreamSink(Dialect& dialect, const std::string& turn_id, const EmitDelta& emit)
      : dialect_(dialect), turn_id_(turn_id), emit_(emit) {}

  bool on_head(const http::ResponseHead& head) override {
    status_ = head.status;
    if (!success()) retry_after_ = retry_after_from_header(head.header("retry-after"));
    return true;
  }

  bool on_data(std::string_view bytes) override {
    if (!success()) {
      // The inner min keeps the unsigned subtraction from wrapping. With 64 bytes of room left, a
      // 1000-byte chunk adds 64, and the false returned below then ends the transfer.
      error_body_.append(bytes.substr(0, kErrorBodyCap - std::min(kErrorBodyCap, error_body_.size())));
      return error_body_.size() < kErrorBodyCap;
    }
    auto pushed = parser_.push_bytes(bytes);
    if (!pushed) {
      error_ = AdapterError::wire_format(dialect_.provider_id, pushed.error());
      return false;
    }
    // One chunk can complete several events or none. Events queued behind a terminal one are never
    // lowered.
    while (parser_.has_event()) {
      SseEvent event = parser_.pop_event();
      auto lowered = dialect_.lower(event, turn_id_);
      if (!lowered) {
        error_ = std::move(lowered.error());
        return false;
      }
      bool reported_error = false;
      for (const auto& item : lowered->items) {
        if (auto st = emit_(item); !st) {
          error_ = AdapterError::network(dialect_.provider_id, "event emit failed: " + st.error());
          return false;
        }
        reported_error = reported_error || std::holds_alternative<StreamError>(item.body);
      }
      if (lowered->terminal) {
        ending_ = reported_error ? Ending::ErrorReported : Ending::Done;
        return false;
      }
    }
    return true;
  }

  bool success() const { return status_ >= 200 && status_ <= 299; }

  // Stays 0 until a head arrives, so success() is false before then.
  uint16_t status_ = 0;
  std::optional<uint64_t> retry_after_;
  std::string error_body_;
  Ending ending_ = Ending::None;
  // Set when parsing, lowering or emitting failed; an error the lowering delivered as an item
  // shows up in `ending_` instead.
  std::optional<AdapterError> error_;

 private:
  Dialect& dialect_;
  const std::string& turn_id_;
  const EmitDelta& emit_;
  SseParser parser_;
};

// Everything up to the end of the exchange; the error is one not yet shown to
// the interface, nullopt when the stream ended on its own terms.
std::optional<AdapterError> stream_turn(const ExternalChatStartRequest& req, Dialect& dialect, const ProviderEnv& env,
                                        const EmitDelta& emit) {
  const std::string& pid = dialect.provider_id;
  std::string url;
  if (dialect.kind == ChatDialect::ChatCompletions) {
    auto u = oc::chat_completions_url_for_provider(pid, env.origin(pid));
    if (!u) return AdapterError::not_configured(pid, "openai_compatible: unknown provider '" + pid + "'");
    url = std::move(*u);
  } else {
    auto origin = env.origin(pid);
    if (!origin) return AdapterError::not_configured(pid, "no API host for " + pid);
    url = *origin + std::string(anthropic::kPath);
  }

  auto keys = env.list_active_keys(req.profile_id);
  if (!keys) return AdapterError::not_configured(pid, "list_active_keys failed: " + keys.error());
  // Points into `keys`, and the first listed key for the provider wins.
  const ActiveKey* active = nullptr;
  for (const auto& k : *keys) {
    if (k.provider_id == pid) {
      active = &k;
      break;
    }
  }
  if (!active) {
    return AdapterError::not_configured(
        pid, dialect.kind == ChatDialect::Messages ? std::string(anthropic::kNoKeyText) : "no active key for " + pid);
  }
  auto secret = env.get_provider_key(req.profile_id, pid, active->key_name);
  if (!secret) return AdapterError::not_configured(pid, "get_provider_key failed: " + secret.error());
  // Refused before any header is built: the key would otherwise end one
  // header line and start another.
  if (provider_hosts::key_has_control_characters(*secret))
    return AdapterError::network(pid, std::string(provider_hosts::kKeyControlCharactersMessage));

  http::Request request;
  request.url = std::move(url);
  if (dialect.kind == ChatDialect::ChatCompletions) {
    request.headers = oc::request_headers(*secret);
    request.body = dump_sorted_compact(oc::build_request_body(req));
  } else {
    request.headers = anthropic::request_headers(*secret);
    request.body = dump_sorted_compact(anthropic::build_request_body(req));
  }
  request.timeouts = env.timeouts;
  // The headers are built by now, so the key is overwritten at its full length before the transfer
  // starts; the header values follow once it is over.
  secret->assign(secret->size(), '\0');

  StreamSink sink(dialect, req.turn_id, emit);
  auto result = http::post(request, sink);
  for (auto& [name, value] : request.headers) value.assign(value.size(), '\0');

  // The sink's own verdict comes first, because a callback that returned false also cut the
  // exchange short and `result` cannot tell why.
  if (sink.error_) return sink.error_;
  if (sink.ending_ != Ending::None) return std::nullopt;
  // Must precede the status check: without a head the status is still 0 and would pass for a
  // refusal by the provider.
  if (!result && !result.error().head_seen) return AdapterError::network(pid, result.error().message);
  if (!sink.success()) {
    // A refusal whose body broke off is still reported by its status, with empty text. Decoding is
    // lossy since the byte cap can split a character.
    std::string body = result ? text::decode_lossy(sink.error_body_) : std::string();
    return map_http_status(sink.status_, first_chars(body, kErrorBodyChars), sink.retry_after_, pid);
  }
  if (!result) return AdapterError::network(pid, "stream read failed: " + result.error().message);
  // A success status and a complete body, yet no terminal event: the answer counts as cut off.
  return AdapterError::wire_format(pid, std::string(dialect.end_of_body_text()));
}

}  // namespace

std::optional<ChatDialect> chat_dialect_for(std::string_view provider_id) {
  if (provider_id == anthropic::kProviderId) return ChatDialect::Messages;
  // The path lookup doubles as the membership test for this dialect.
  if (oc::chat_completions_path(provider_id)) return ChatDialect::ChatCompletions;
  return std::nullopt;
}

AdapterError not_a_chat_provider(const std::string& provider_id) {
  return AdapterError::not_configured(provider_id,
                                      "external_chat_start: provider '" + provider_id + "' is not a chat provider");
}

void run_chat_stream(const ExternalChatStartRequest& request, ChatDialect kind, const ProviderEnv& env,
                     const EmitDelta& emit) {
  Dialect dialect{kind, kind == ChatDialect::Messages ? std::string(anthropic::kProviderId) : request.provider_id, {}, {}};
  // The result of this last emit is dropped, as there is no other channel left to report on. If an
  // emit failure ended the stream, this is one more attempt.
  if (auto error = stream_turn(request, dialect, env, emit)) {
    (void)emit(NormalizedDelta{request.turn_id, StreamError{std::move(*error)}});
  }
}

}  // namespace zv::services::external_http
