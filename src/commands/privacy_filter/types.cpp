/*
 * Turns the JSON of the privacy-filter commands into request records, and the filter's results
 * back into JSON. Each reader opens its object under a record name and takes the fields one after
 * another. The first field that fails ends the read, and its description becomes the error. Rules
 * that span several fields are checked once those fields are in the record. The three response
 * writers share one base shape, which the conversation and turn-text answers then adjust.
 */
#include "commands/privacy_filter/types.h"

#include "base/ids.h"
#include "base/json_members.h"
#include "base/json_read.h"
#include "base/strict_reader.h"

namespace zv::commands::privacy_filter {

namespace {

using jsonread::as_f32;

// One value that is not a u32 fails the whole map, so a caller never gets part of it. An empty
// object gives an empty map, which an optional field keeps apart from an absent one.
Result<std::map<std::string, uint32_t>> as_count_map(const Json& v) {
  if (!v.is_object()) return fail(jsonread::invalid_type(v, "a map"));
  std::map<std::string, uint32_t> out;
  for (auto it = v.begin(); it != v.end(); ++it) {
    ZV_TRY(n, jsonread::as_u32(it.value()));
    out[it.key()] = n;
  }
  return out;
}

// Accepts each JSON value unchanged. It gives fields of free shape the same reader signature as
// the typed ones, so they can pass through `f.optional`.
Result<Json> as_any(const Json& v) { return v; }

// The role is judged before the content is read, so a message with a wrong role and no content is
// reported for its role.
Result<services::privacy_filter::ConversationMessage> as_conversation_message(const Json& v) {
  ZV_TRY(f, strict::Fields::open_object(v, "ConversationMessage"));
  services::privacy_filter::ConversationMessage m;
  ZV_TRY(f.required("role", m.role, &jsonread::as_string));
  // The comparison is exact and case-sensitive: `user` passes, `User` fails.
  if (m.role != "system" && m.role != "user" && m.role != "assistant")
    return fail(jsonread::unknown_variant(m.role, "one of `system`, `user`, `assistant`"));
  ZV_TRY(f.required("content", m.content, &jsonread::as_string));
  return m;
}

// One bad message fails the whole list. An empty array is accepted here, and a caller that needs
// at least one message has to check that itself.
Result<std::vector<services::privacy_filter::ConversationMessage>> as_conversation_messages(const Json& v) {
  if (!v.is_array()) return fail(jsonread::invalid_type(v, "a sequence"));
  std::vector<services::privacy_filter::ConversationMessage> out;
  out.reserve(v.size());
  for (const auto& item : v) {
    ZV_TRY(m, as_conversation_message(item));
    out.push_back(std::move(m));
  }
  return out;
}

// Reads the shape only. Whether `baseTag` names a kept conversation, and whether it holds
// `baseCount` messages, is not decided here.
Result<ConversationDelta> as_conversation_delta(const Json& v) {
  ZV_TRY(f, strict::Fields::open_object(v, "ConversationDelta"));
  ConversationDelta d;
  ZV_TRY(f.required("baseTag", d.base_tag, &jsonread::as_string));
  ZV_TRY(f.required("baseCount", d.base_count, &jsonread::as_u32));
  ZV_TRY(f.required("messages", d.messages, &as_conversation_messages));
  // Either part may be empty, but not both: a base count of 3 with no new messages stands for the
  // first three kept ones, while 0 with none would be an empty conversation.
  if (d.base_count == 0 && d.messages.empty()) return fail("a conversation needs at least one message");
  return d;
}

}  // namespace

std::string default_scrubber_model() { return kBuiltinScrubberModel; }

// The input comes in one of three forms: a conversation, a list of texts or a single text. The
// first two are read as optionals, and `text` becomes required only when both are absent. Code
// that uses the record should therefore test `conversation` and `texts` before it turns to `text`,
// which stays empty in those forms.
Result<PrivacyFilterScrubRequest> read_scrub_request(const Json& j) {
  ZV_TRY(f, strict::Fields::open_object(j, "PrivacyFilterScrubRequest"));
  PrivacyFilterScrubRequest r;
  ZV_TRY(f.optional("conversation", r.conversation, &as_conversation_delta));
  ZV_TRY(f.optional("texts", r.texts, &jsonread::as_string_list));
  if (r.conversation && r.texts) return fail("`texts` and `conversation` cannot come together");
  if (r.texts && r.texts->empty()) return fail("`texts` needs at least one text");
  // Kept as raw JSON at first, because its indices can only be judged against the number of texts.
  std::optional<Json> written;
  ZV_TRY(f.optional("modelWritten", written, &as_any));
  if (written) {
    if (!r.texts) return fail("`modelWritten` comes only with `texts`");
    if (!written->is_array()) return fail("`modelWritten`: " + jsonread::invalid_type(*written, "a sequence"));
    // One flag for each text, all false to begin with. `model_written` is thus either empty, when
    // the field was not given, or exactly as long as `texts`; an empty index list gives the full
    // length with no flag set.
    r.model_written.assign(r.texts->size(), false);
    for (const auto& index : *written) {
      ZV_TRY(at, jsonread::as_u32(index));
      // The bound must be checked before the write below, since the vector's index operator checks
      // nothing. With three texts, [0, 2] gives true, false, true, and index 3 fails. A repeated
      // index just sets the same flag again.
      if (at >= r.texts->size()) return fail("`modelWritten`: " + std::to_string(at) + " names no text");
      r.model_written[at] = true;
    }
  }
  if (!r.conversation && !r.texts) {
    ZV_TRY(f.required("text", r.text, &jsonread::as_string));
  }
  ZV_TRY(f.required_strings({{"sessionId", &r.session_id}, {"turnId", &r.turn_id}, {"profileId", &r.profile_id}}));
  // Read into a local optional so that an absent field leaves the built-in model the record starts
  // with.
  std::optional<std::string> model;
  ZV_TRY(f.optional("scrubberModel", model, &jsonread::as_string));
  if (model) r.scrubber_model = std::move(*model);
  std::optional<std::vector<std::string>> layers;
  ZV_TRY(f.optional("activeLayers", layers, &jsonread::as_string_list));
  // Only an absent list becomes `global`; a list that is given but empty stays empty.
  r.active_layers = layers ? std::move(*layers) : std::vector<std::string>{"global"};
  return r;
}

// Unlike the scrub request, this one has no default for `activeLayers`, so the caller must name
// them. An empty message list passes this reader.
Result<services::privacy_filter::ConversationPrepareRequest> read_prepare_request(const Json& j) {
  ZV_TRY(f, strict::Fields::open_object(j, "ConversationPrepareRequest"));
  services::privacy_filter::ConversationPrepareRequest r;
  ZV_TRY(f.required_strings({{"sessionId", &r.session_id}}));
  ZV_TRY(f.required("activeLayers", r.active_layers, &jsonread::as_string_list));
  ZV_TRY(f.required("messages", r.messages, &as_conversation_messages));
  return r;
}

Result<PrivacyFilterReverseRequest> read_reverse_request(const Json& j) {
  ZV_TRY(f, strict::Fields::open_object(j, "PrivacyFilterReverseRequest"));
  PrivacyFilterReverseRequest r;
  ZV_TRY(f.required_strings(
      {{"text", &r.text}, {"sessionId", &r.session_id}, {"turnId", &r.turn_id}, {"profileId", &r.profile_id}}));
  return r;
}

// The fields are taken in the order the record declares them, so of several wrong ones the
// earliest group is reported. Optional fields stay unset when absent, which lets the name check
// skip them.
Result<PrivacyFilterSealRequest> read_seal_request(const Json& j) {
  ZV_TRY(f, strict::Fields::open_object(j, "PrivacyFilterSealRequest"));
  PrivacyFilterSealRequest r;
  ZV_TRY(f.required("eventType", r.event_type, &jsonread::as_string));
  ZV_TRY(f.optional_strings({{"profileId", &r.profile_id}, {"authenticatorHash", &r.authenticator_hash}}));
  ZV_TRY(f.required_strings({{"inferenceModel", &r.inference_model},
                             {"scrubberModel", &r.scrubber_model},
                             {"routeDestination", &r.route_destination}}));
  ZV_TRY(f.required("userPiiBypass", r.user_pii_bypass, &jsonread::as_bool));
  ZV_TRY(f.required("injectionGuardModel", r.injection_guard_model, &jsonread::as_string));
  ZV_TRY(f.optional_strings({{"interactionId", &r.interaction_id},
                             {"sessionId", &r.session_id},
                             {"cleanQueryHash", &r.clean_query_hash},
                             {"queryHash", &r.query_hash},
                             {"roundtripMapHash", &r.roundtrip_map_hash}}));
  ZV_TRY(f.optional("piiCount", r.pii_count, &jsonread::as_u32));
  ZV_TRY(f.optional("categoryCounts", r.category_counts, &as_count_map));
  ZV_TRY(f.optional("activeLayerManifest", r.active_layer_manifest, &services::privacy_filter::manifest_from_json));
  ZV_TRY(f.optional("injectionVerdict", r.injection_verdict, &jsonread::as_string));
  ZV_TRY(f.optional("injectionConfidence", r.injection_confidence, &as_f32));
  ZV_TRY(f.optional("stagesExecuted", r.stages_executed, &jsonread::as_string_list));
  ZV_TRY(f.optional("piiCountInbound", r.pii_count_inbound, &jsonread::as_u32));
  ZV_TRY(f.optional_strings({{"personaId", &r.persona_id},
                             {"externalModelId", &r.external_model_id},
                             {"externalProviderId", &r.external_provider_id}}));
  ZV_TRY(f.optional("webSearchPayload", r.web_search_payload, &as_any));
  ZV_TRY(f.optional("riskTier", r.risk_tier, &jsonread::as_string));
  ZV_TRY(f.optional("approved", r.approved, &jsonread::as_bool));
  // Runs last because it needs the filled record; a missing or mistyped field is therefore
  // reported before a name that is too long.
  ZV_TRY(check_seal_names(r));
  return r;
}

// Applies the id rules first, then gathers the other texts with their JSON keys into one list, so
// that a single loop measures them all. A new text field of the seal has to be added to one of the
// lists here, or its length goes unchecked.
Status check_seal_names(const PrivacyFilterSealRequest& r) {
  ZV_TRY(ids::event_type(r.event_type));
  if (r.profile_id) ZV_TRY(ids::profile_id(*r.profile_id));
  // Holds pointers into `r` rather than copies, which is fine because the list does not outlive
  // this call.
  std::vector<std::pair<std::string_view, const std::string*>> names = {{"inferenceModel", &r.inference_model},
                                                                        {"scrubberModel", &r.scrubber_model},
                                                                        {"routeDestination", &r.route_destination},
                                                                        {"injectionGuardModel", &r.injection_guard_model}};
  using Optional = std::pair<std::string_view, const std::optional<std::string>*>;
  const Optional optionals[] = {{"authenticatorHash", &r.authenticator_hash},
                                {"interactionId", &r.interaction_id},
                                {"sessionId", &r.session_id},
                                {"cleanQueryHash", &r.clean_query_hash},
                                {"queryHash", &r.query_hash},
                                {"roundtripMapHash", &r.roundtrip_map_hash},
                                {"injectionVerdict", &r.injection_verdict},
                                {"personaId", &r.persona_id},
                                {"externalModelId", &r.external_model_id},
                                {"externalProviderId", &r.external_provider_id},
                                {"riskTier", &r.risk_tier}};
  for (const auto& [key, value] : optionals) {
    // The first dereference reaches the optional, the second its string; the address taken is that
    // of the string inside the record.
    if (*value) names.emplace_back(key, &**value);
  }
  if (r.stages_executed) {
    // Every stage goes in under the same key, so an error names the field and the length but not
    // which stage it was. The category labels and the manifest's texts below work the same way.
    for (const auto& stage : *r.stages_executed) names.emplace_back("stagesExecuted", &stage);
  }
  if (r.category_counts) {
    for (const auto& entry : *r.category_counts) names.emplace_back("categoryCounts", &entry.first);
  }
  if (const auto& m = r.active_layer_manifest) {
    names.emplace_back("activeLayerManifest", &m->layer_hash);
    for (const auto* list : {&m->active_layers, &m->disabled_categories, &m->enabled_parser_overlays}) {
      for (const auto& item : *list) names.emplace_back("activeLayerManifest", &item);
    }
  }
  for (const auto& [key, value] : names) {
    // Counts bytes, not characters: 256 bytes pass and 257 fail, and 100 characters of three bytes
    // each make 300 and fail too.
    if (value->size() > kMaxSealNameBytes) {
      return fail(std::string(key) + ": a text of " + std::to_string(value->size()) + " bytes, longer than " +
                  std::to_string(kMaxSealNameBytes));
    }
  }
  return {};
}

Result<PrivacyFilterInjectionCheckRequest> read_injection_check_request(const Json& j) {
  ZV_TRY(f, strict::Fields::open_object(j, "PrivacyFilterInjectionCheckRequest"));
  PrivacyFilterInjectionCheckRequest r;
  ZV_TRY(f.required_strings(
      {{"text", &r.text}, {"injectionGuardModel", &r.injection_guard_model}, {"requestId", &r.request_id}}));
  return r;
}

// `target` is taken as a plain string; this reader does not compare it with a list of known
// targets.
Result<PrivacyFilterWarmupRequest> read_warmup_request(const Json& j) {
  ZV_TRY(f, strict::Fields::open_object(j, "PrivacyFilterWarmupRequest"));
  PrivacyFilterWarmupRequest r;
  ZV_TRY(f.required_strings({{"target", &r.target}, {"requestId", &r.request_id}}));
  return r;
}

// The base of the two writers below: a member added here also shows up in their answers unless
// they erase it.
Json scrub_response_json(const services::privacy_filter::ScrubResult& r) {
  Json j = Json::object();
  j["cleanText"] = r.clean_text;
  j["piiCount"] = r.pii_count;
  jsonmembers::MapBuilder counts;
  for (const auto& [label, n] : r.category_counts) counts[label] = n;
  j["categoryCounts"] = std::move(counts).take();
  j["roundtripMapHash"] = r.roundtrip_map_hash;
  j["cleanQueryHash"] = r.clean_query_hash;
  j["queryHash"] = r.query_hash;
  j["activeLayerManifest"] = services::privacy_filter::manifest_to_json(r.active_layer_manifest);
  return j;
}

Json conversation_scrub_response_json(const services::privacy_filter::ConversationScrubResult& r) {
  Json j = scrub_response_json(r.result);
  // The base writer has set this member, so it must be taken out again; only the last message's
  // clean text goes back.
  j.erase("cleanText");
  j["cleanLast"] = r.clean_last;
  j["merged"] = r.merged;
  j["messageCount"] = r.message_count;
  j["conversationTag"] = r.tag;
  return j;
}

// Swaps the single clean text for the list and keeps the counts, hashes and manifest of the base
// answer.
Json turn_texts_response_json(const services::privacy_filter::TurnTextsResult& r) {
  Json j = scrub_response_json(r.result);
  j.erase("cleanText");
  j["cleanTexts"] = r.clean_texts;
  return j;
}

}  // namespace zv::commands::privacy_filter
