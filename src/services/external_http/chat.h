#pragma once
// External chat turns: the request record, the adapter interface both chat
// APIs implement, and the stream task that runs one turn from key lookup to
// its one terminal item.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "services/external_http/http.h"
#include "services/external_http/sse.h"
#include "services/external_http/types.h"

namespace zv::services::external_http {

struct ChatRequest {
  std::string turn_id;
  std::string profile_id;
  std::string provider_id;
  std::string model;
  Json messages;
  std::optional<uint32_t> max_tokens;
  std::optional<double> temperature;  // already widened from 32 bits
  std::optional<std::string> system;
  std::optional<Json> tools;
};

// Reads an ExternalChatStartRequest; the error is the reader's message.
Result<ChatRequest> chat_request_from_json(const Json& v);

struct LoweredEvent {
  std::vector<Json> items;
  bool terminal = false;
  bool reports_error = false;  // the batch holds the turn's "stream_error"
};

class ChatAdapter {
 public:
  virtual ~ChatAdapter() = default;
  virtual const std::string& provider_id() const = 0;
  // The endpoint path below the provider's origin, or an error for an id
  // this adapter has no endpoint for.
  virtual std::expected<std::string, AdapterError> path() const = 0;
  virtual std::vector<std::string> headers(std::string_view key) const = 0;
  virtual Json build_request_body(const ChatRequest& request) const = 0;
  virtual bool needs_event_name() const { return false; }
  virtual std::expected<LoweredEvent, AdapterError> lower_event(const SseEvent& event, std::string_view turn_id) = 0;
  virtual std::string no_key_detail() const = 0;
  virtual std::string end_of_body_text() const = 0;
};

// The adapter serving a provider id, or nullptr for one no chat adapter serves.
std::unique_ptr<ChatAdapter> chat_adapter_for(std::string_view provider_id);

struct ChatStreamOptions {
  std::optional<std::string> origin;  // replaces the host table's (tests)
  HttpLimits limits;
  CancelSignal* stop = nullptr;  // the user's stop of the turn
  // Asked right before the request is written (see http_post); false keeps
  // it unsent, and the turn ends as stopped before it left.
  std::function<bool()> before_send;
};

using EmitFn = std::function<Status(const Json& item)>;

// Runs one turn to its end, emitting its items in order; exactly one terminal
// item unless an emission itself fails.
void run_chat_stream(const std::filesystem::path& app_data_dir, const ChatRequest& request, ChatAdapter& adapter,
                     const EmitFn& emit, const ChatStreamOptions& options = {});

}  // namespace zv::services::external_http
