/*
 * Turns the JSON of a stream request into a typed record, and a kept scrub into a message list.
 * The reader first brings both accepted shapes, object and array, into one keyed object, so the
 * field checks that follow are written once. Fields are read in a fixed order and the first
 * failure is returned, so a caller sees one error even when several fields are bad.
 */
#include "commands/inference/request.h"

#include <tuple>

#include "base/ids.h"
#include "base/json_read.h"
#include "base/strict_reader.h"

namespace zv::commands::inference {

Result<StartInferenceRequest> start_request_from_json(const Json& j) {
  static constexpr const char* kKeys[] = {"model",    "baseUrl",         "protocol",
                                          "messages", "options",         "persistenceMode",
                                          "verifiedInferenceModel"};
  Json obj;
  if (j.is_object()) {
    obj = j;
  } else if (j.is_array()) {
    // Array elements carry no names, so position alone decides the field: element 0 is `model`,
    // element 3 `messages`. A list of 6 or 8 is refused. `scrubbedConversation` and `turnId` have
    // no position and can arrive only in an object.
    if (j.size() != std::size(kKeys))
      return fail("invalid length " + std::to_string(j.size()) + ", expected struct StartInferenceRequest with 7 elements");
    obj = Json::object();
    for (size_t i = 0; i < std::size(kKeys); ++i) obj[kKeys[i]] = j[i];
  } else {
    return fail(jsonread::invalid_type(j, "struct StartInferenceRequest"));
  }
  StartInferenceRequest r;
  // Treats an explicit null like an absent key. The pointer reaches into `obj`, which must stay
  // unchanged while it is in use.
  auto present = [&](const char* key) -> const Json* {
    auto it = obj.find(key);
    return it == obj.end() || it->is_null() ? nullptr : &*it;
  };
  // Looked up without `present`, so a null model goes to the string reader and is not reported as
  // missing.
  auto model = obj.find("model");
  if (model == obj.end()) return fail("missing field `model`");
  ZV_TRY(m, jsonread::as_string_by<ids::model_name>(*model));
  r.model = std::move(m);
  if (auto v = present("baseUrl")) {
    ZV_TRY(s, jsonread::as_string(*v));
    r.base_url = std::move(s);
  }
  if (auto v = present("protocol")) {
    ZV_TRY(p, gw::protocol_from_json(*v));
    r.protocol = p;
  }
  // A reference wins over `messages`: when it is given, that key is neither required nor read, and
  // `r.messages` stays empty.
  if (auto v = present("scrubbedConversation")) {
    ZV_TRY(ref, strict::Fields::open_object(*v, "ScrubbedConversation"));
    StartInferenceRequest::ScrubbedRef out;
    ZV_TRY(ref.required("sessionId", out.session_id, &jsonread::as_string));
    ZV_TRY(ref.required("turnId", out.turn_id, &jsonread::as_string_by<ids::turn_id>));
    r.scrubbed_conversation = std::move(out);
  } else {
    auto messages = obj.find("messages");
    if (messages == obj.end()) return fail("missing field `messages`");
    ZV_TRY(msgs, gw::messages_from_json(*messages));
    r.messages = std::move(msgs);
  }
  if (auto v = present("options")) {
    ZV_TRY(o, gw::options_from_json(*v));
    r.options = std::move(o);
  }
  using Read = Result<std::string> (*)(const Json&);
  // The `Read` casts give the three tuples one type, which the braced list needs.
  for (auto [key, field, read] : {std::tuple{"persistenceMode", &r.persistence_mode, Read(&jsonread::as_string)},
                                  std::tuple{"verifiedInferenceModel", &r.verified_inference_model,
                                             Read(&jsonread::as_string_by<ids::model_name>)},
                                  std::tuple{"turnId", &r.turn_id, Read(&jsonread::as_string_by<ids::turn_id>)}}) {
    if (auto v = present(key)) {
      ZV_TRY(s, read(*v));
      *field = std::move(s);
    }
  }
  return r;
}

// Walks `pieces` and `roles` by the same index, so `roles` must be at least as long as `pieces`.
std::vector<gw::InferenceMessage> messages_of(const services::privacy_filter::ScrubbedConversation& s) {
  std::vector<gw::InferenceMessage> out;
  out.reserve(s.pieces.size());
  for (size_t i = 0; i < s.pieces.size(); ++i) {
    // Any other role text falls to User: "system", "tool" gives System, User.
    gw::InferenceRole role = s.roles[i] == "system"      ? gw::InferenceRole::System
                             : s.roles[i] == "assistant" ? gw::InferenceRole::Assistant
                                                         : gw::InferenceRole::User;
    out.push_back({role, std::string(s.content(i))});
  }
  return out;
}

}  // namespace zv::commands::inference
