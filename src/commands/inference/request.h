#pragma once
// The inference stream's request record.
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "services/inference_gateway/types.h"
#include "services/privacy_filter/conversation.h"

namespace zv::commands::inference {

namespace gw = services::inference_gateway;

struct StartInferenceRequest {
  std::string model;
  std::optional<std::string> base_url;
  std::optional<gw::InferenceProtocol> protocol;
  std::vector<gw::InferenceMessage> messages;
  std::optional<gw::InferenceOptions> options;
  std::optional<std::string> persistence_mode;
  std::optional<std::string> verified_inference_model;
  // The chat turn the stream serves (object form only): its stop keeps the
  // stream from being sent.
  std::optional<std::string> turn_id;
  // Instead of `messages`: the conversation the turn's scrub kept in the core.
  struct ScrubbedRef {
    std::string session_id;
    std::string turn_id;
  };
  std::optional<ScrubbedRef> scrubbed_conversation;
  // What that reference gave a chat request: its messages already encoded.
  std::optional<services::privacy_filter::OutgoingMessages> outgoing;
};

// Reads the "request" record (object or array form); the error is the
// reader's text.
Result<StartInferenceRequest> start_request_from_json(const Json& j);

// The messages of a kept scrub, as the runtime gets them.
std::vector<gw::InferenceMessage> messages_of(const services::privacy_filter::ScrubbedConversation& s);

}  // namespace zv::commands::inference
