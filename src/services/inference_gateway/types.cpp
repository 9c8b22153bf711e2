/*
 * Turns the interface's JSON into the values of an inference request, and enums, messages and
 * errors back into text. A reader checks the JSON type before it takes a value, and a nested
 * reader's failure is passed up through ZV_TRY, so the first bad value ends the whole read.
 * Records may come as objects or as arrays of their fields in order; both are brought to object
 * form before the fields are read. No state is kept between calls.
 */
#include "services/inference_gateway/types.h"

#include <cmath>

#include "base/json_read.h"

namespace zv::services::inference_gateway {

std::string_view role_text(InferenceRole r) {
  switch (r) {
    case InferenceRole::System:
      return "system";
    case InferenceRole::User:
      return "user";
    case InferenceRole::Assistant:
      return "assistant";
  }
  return "user";
}

std::string message_json(std::string_view role, std::string_view content) {
  Json m = Json::object();
  m["content"] = std::string(content);
  m["role"] = std::string(role);
  return dump_sorted_compact(m);
}

std::string_view protocol_text(InferenceProtocol p) { return p == InferenceProtocol::Chat ? "chat" : "generate"; }

namespace {

// An object passes through unchanged, so absent or extra keys are left to the caller. An array
// must have exactly as many elements as `keys` and is paired with them by position: for role and
// content, ["user","hi"] becomes {"role":"user","content":"hi"}.
Result<Json> record_fields(const Json& v, std::string_view name, std::initializer_list<const char*> keys) {
  if (v.is_object()) return v;
  if (v.is_array()) {
    if (v.size() != keys.size())
      return fail("invalid length " + std::to_string(v.size()) + ", expected struct " + std::string(name) + " with " +
                  std::to_string(keys.size()) + " elements");
    Json obj = Json::object();
    size_t i = 0;
    for (const char* k : keys) obj[k] = v[i++];
    return obj;
  }
  return fail(jsonread::invalid_type(v, "struct " + std::string(name)));
}

using jsonread::as_f32;

using jsonread::read_optional;

}  // namespace

Result<InferenceRole> role_from_json(const Json& j) {
  if (!j.is_string()) return fail(jsonread::invalid_type(j, "enum InferenceRole"));
  auto s = j.get<std::string>();
  if (s == "system") return InferenceRole::System;
  if (s == "user") return InferenceRole::User;
  if (s == "assistant") return InferenceRole::Assistant;
  return fail(jsonread::unknown_variant(s, "one of `system`, `user`, `assistant`"));
}

Result<InferenceProtocol> protocol_from_json(const Json& j) {
  if (!j.is_string()) return fail(jsonread::invalid_type(j, "enum InferenceProtocol"));
  auto s = j.get<std::string>();
  if (s == "chat") return InferenceProtocol::Chat;
  if (s == "generate") return InferenceProtocol::Generate;
  return fail(jsonread::unknown_variant(s, "`chat` or `generate`"));
}

// Role is read before content, so an object lacking both fails with the missing role.
Result<InferenceMessage> message_from_json(const Json& j) {
  ZV_TRY(obj, record_fields(j, "InferenceMessage", {"role", "content"}));
  InferenceMessage m;
  auto role = obj.find("role");
  if (role == obj.end()) return fail("missing field `role`");
  ZV_TRY(r, role_from_json(*role));
  m.role = r;
  auto content = obj.find("content");
  if (content == obj.end()) return fail("missing field `content`");
  ZV_TRY(c, jsonread::as_string(*content));
  m.content = std::move(c);
  return m;
}

Result<std::vector<InferenceMessage>> messages_from_json(const Json& j) {
  if (!j.is_array()) return fail(jsonread::invalid_type(j, "a sequence"));
  std::vector<InferenceMessage> out;
  out.reserve(j.size());
  for (const auto& item : j) {
    ZV_TRY(m, message_from_json(item));
    out.push_back(std::move(m));
  }
  return out;
}

// The key order is the array form's order, and that form needs all four places: [] fails with
// "invalid length 0, expected struct InferenceOptions with 4 elements".
Result<InferenceOptions> options_from_json(const Json& j) {
  ZV_TRY(obj, record_fields(j, "InferenceOptions", {"temperature", "topP", "numPredict", "stop"}));
  InferenceOptions o;
  ZV_TRY(read_optional(obj, "temperature", o.temperature, &as_f32));
  ZV_TRY(read_optional(obj, "topP", o.top_p, &as_f32));
  ZV_TRY(read_optional(obj, "numPredict", o.num_predict, &jsonread::as_u32));
  ZV_TRY(read_optional(obj, "stop", o.stop, &jsonread::as_string_list));
  return o;
}

Json widened(float f) {
  if (!std::isfinite(f)) return Json(nullptr);
  // The widening is exact, so a float set from 0.1 comes out as about 0.10000000149, not 0.1.
  return Json(static_cast<double>(f));
}

std::string_view InferenceError::code() const {
  switch (kind) {
    case Kind::Unreachable:
      return "unreachable";
    case Kind::HttpStatus:
      return "http_status";
    case Kind::InvalidResponse:
      return "invalid_response";
    case Kind::Aborted:
      return "aborted";
    case Kind::TimedOut:
      return "timeout";
  }
  return "invalid_response";
}

std::string_view InferenceError::stage() const {
  switch (kind) {
    case Kind::Unreachable:
      return "connect";
    case Kind::HttpStatus:
      return "request";
    case Kind::InvalidResponse:
      return "stream";
    case Kind::Aborted:
      return "abort";
    case Kind::TimedOut:
      // The one kind whose stage needs a second field: a timeout before the answer's head belongs
      // to the request, a later one to the stream.
      return answered ? "stream" : "request";
  }
  return "stream";
}

std::string InferenceError::detail() const {
  switch (kind) {
    case Kind::HttpStatus:
      return "HTTP " + std::to_string(status);
    case Kind::Aborted:
      return "user_requested";
    // Unreachable, InvalidResponse and TimedOut carry their own text; the factories of the two
    // kinds above leave it empty, so theirs is made here, such as "HTTP 404".
    default:
      return text;
  }
}

}  // namespace zv::services::inference_gateway
