#pragma once
// The inference stream's request record, its event payloads and the registry
// of abort handles of running streams, by request id.
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/json.h"
#include "lib/result.h"
#include "services/inference_gateway/channel.h"
#include "services/inference_gateway/types.h"

namespace zv::commands::inference {

namespace gw = services::inference_gateway;

inline constexpr const char* kStreamEvent = "inference://stream";

struct StartInferenceRequest {
  std::string model;
  std::optional<std::string> base_url;
  std::optional<gw::InferenceProtocol> protocol;
  std::vector<gw::InferenceMessage> messages;
  std::optional<gw::InferenceOptions> options;
  std::optional<std::string> persistence_mode;
  std::optional<std::string> verified_inference_model;
};

// Reads the "request" record (object or array form); the error is the
// reader's text.
Result<StartInferenceRequest> start_request_from_json(const Json& j);

// Payloads of "inference://stream", tagged by "type" first.
Json token_event(const std::string& request_id, const std::string& text);
Json done_event(const std::string& request_id, uint32_t total_tokens);
Json aborted_event(const std::string& request_id, const std::string& reason);
Json error_event(const std::string& request_id, std::string_view code, const std::string& message);

using FinishedFlag = std::shared_ptr<std::atomic<bool>>;

struct RegistryEntry {
  std::optional<gw::CancelSender> cancel;
  FinishedFlag finished;
};

struct AbortRegistry {
  static constexpr const char* kTypeName = "AbortRegistry";

  // Stores a fresh entry (replacing any under the same id) and returns its
  // finished flag, initially false.
  FinishedFlag insert(const std::string& request_id, gw::CancelSender cancel);
  // Removes the entry; its sender and flag when it held a sender.
  std::optional<std::pair<gw::CancelSender, FinishedFlag>> take(const std::string& request_id);
  void drop_entry(const std::string& request_id);
  size_t size();

  std::mutex mu;
  std::map<std::string, RegistryEntry> entries;
};

}  // namespace zv::commands::inference
