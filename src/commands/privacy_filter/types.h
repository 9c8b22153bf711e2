#pragma once
// The request and response records of the privacy-filter commands.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "services/privacy_filter/conversation.h"
#include "services/privacy_filter/roundtrip.h"
#include "services/privacy_filter/types.h"

namespace zv::commands::privacy_filter {

inline constexpr const char* kBuiltinScrubberModel = "ZARN_PII_BUILTIN_v1";

std::string default_scrubber_model();

// The messages a turn hands over instead of the whole text: the first
// `base_count` of the conversation the core keeps under `base_tag`, then
// `messages`.
struct ConversationDelta {
  std::string base_tag;
  uint32_t base_count = 0;
  std::vector<services::privacy_filter::ConversationMessage> messages;
};

struct PrivacyFilterScrubRequest {
  std::string text;
  // Set instead of `text`.
  std::optional<ConversationDelta> conversation;
  // Set instead of `text`: texts added to what the turn sends, scrubbed under
  // the turn's map.
  std::optional<std::vector<std::string>> texts;
  // Which of `texts` a model wrote from the chat's placeholders (a plan): in
  // them a placeholder the chat's filter minted stands for its value.
  std::vector<bool> model_written;
  std::string session_id;
  std::string turn_id;
  std::string profile_id;
  std::string scrubber_model = kBuiltinScrubberModel;
  std::vector<std::string> active_layers;  // filled with the default when absent
};

struct PrivacyFilterReverseRequest {
  std::string text;
  std::string session_id;
  std::string turn_id;
  std::string profile_id;
};

struct PrivacyFilterSealRequest {
  std::string event_type;
  std::optional<std::string> profile_id;
  std::optional<std::string> authenticator_hash;
  std::string inference_model;
  std::string scrubber_model;
  std::string route_destination;
  bool user_pii_bypass = false;
  std::string injection_guard_model;
  std::optional<std::string> interaction_id;
  std::optional<std::string> session_id;
  std::optional<std::string> clean_query_hash;
  std::optional<std::string> query_hash;
  std::optional<std::string> roundtrip_map_hash;
  std::optional<uint32_t> pii_count;
  std::optional<std::map<std::string, uint32_t>> category_counts;
  std::optional<services::privacy_filter::ActiveLayerManifest> active_layer_manifest;
  std::optional<std::string> injection_verdict;
  std::optional<float> injection_confidence;
  std::optional<std::vector<std::string>> stages_executed;
  std::optional<uint32_t> pii_count_inbound;
  std::optional<std::string> persona_id;
  std::optional<std::string> external_model_id;
  std::optional<std::string> external_provider_id;
  std::optional<Json> web_search_payload;
  std::optional<std::string> risk_tier;
  std::optional<bool> approved;
};

// The texts of a seal name things (models, a route, ids, hashes, a verdict,
// stages, pattern labels, layers) and are sealed and kept in the day's meta
// file as given: the event type and profile id by their rules (base/ids.h),
// every other at most this many bytes ("sessionId: a text of {n} bytes,
// longer than 256"). The search payload is the one value kept as it comes.
inline constexpr std::size_t kMaxSealNameBytes = 256;
Status check_seal_names(const PrivacyFilterSealRequest& r);

struct PrivacyFilterInjectionCheckRequest {
  std::string text;
  std::string injection_guard_model;
  std::string request_id;
};

struct PrivacyFilterWarmupRequest {
  std::string target;
  std::string request_id;
};

// Strict readers; the error is the reader's description ("missing field
// `text`", "invalid type: ...").
Result<PrivacyFilterScrubRequest> read_scrub_request(const Json& j);
Result<PrivacyFilterReverseRequest> read_reverse_request(const Json& j);
Result<PrivacyFilterSealRequest> read_seal_request(const Json& j);
Result<PrivacyFilterInjectionCheckRequest> read_injection_check_request(const Json& j);
Result<PrivacyFilterWarmupRequest> read_warmup_request(const Json& j);

Json scrub_response_json(const services::privacy_filter::ScrubResult& r);
// The scrub's answer for a conversation: no clean text of the whole, the last
// message as it leaves and the tag of the conversation kept.
// {"sessionId", "activeLayers", "messages"}: a conversation to scrub ahead of
// its next turn.
Result<services::privacy_filter::ConversationPrepareRequest> read_prepare_request(const Json& j);

Json conversation_scrub_response_json(const services::privacy_filter::ConversationScrubResult& r);
// The scrub's answer for texts under a turn's map: "cleanTexts" in their
// order instead of one clean text.
Json turn_texts_response_json(const services::privacy_filter::TurnTextsResult& r);

}  // namespace zv::commands::privacy_filter
