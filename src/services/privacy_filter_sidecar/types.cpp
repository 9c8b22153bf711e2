/*
 * Builds the JSON objects sent to the sidecar, reads its replies into typed records and renders
 * those records as one-line text. Request builders start from with_type and add their fields after
 * it. A reply goes through response_from_json, which picks a record by the "type" text and fills
 * it with the need helpers, so the first missing or mistyped field ends the read with an error.
 * debug_render goes from record to text by way of record, list, debug_quoted and float_text. No
 * state is kept between calls.
 */
#include "services/privacy_filter_sidecar/types.h"

#include <charconv>
#include <cstdio>

#include "base/json_read.h"

namespace zv::services::privacy_filter_sidecar {

namespace {

// Puts "type" in before the caller adds anything, which is what makes it the first key of the
// request.
SidecarRequest with_type(const char* type) {
  Json j = Json::object();
  j["type"] = type;
  return j;
}

// Only a key that is not there gives "missing field"; a present null or number goes to as_string,
// whose error is passed on. `out` is written only on success, as in the two helpers below.
Status need(const Json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end()) return fail(std::string("missing field `") + key + "`");
  ZV_TRY(v, jsonread::as_string(*it));
  out = std::move(v);
  return {};
}

using jsonread::as_f32;

Status need_f32(const Json& obj, const char* key, float& out) {
  auto it = obj.find(key);
  if (it == obj.end()) return fail(std::string("missing field `") + key + "`");
  ZV_TRY(v, as_f32(*it));
  out = v;
  return {};
}

Status need_u64(const Json& obj, const char* key, uint64_t& out) {
  auto it = obj.find(key);
  if (it == obj.end()) return fail(std::string("missing field `") + key + "`");
  ZV_TRY(v, jsonread::as_u64(*it));
  out = v;
  return {};
}

// Fields are read in this order, so with several bad ones the earliest decides the error. Other
// keys are ignored.
Result<DetectedSpan> span_from_json(const Json& j) {
  if (!j.is_object()) return fail(jsonread::invalid_type(j, "struct DetectedSpan"));
  DetectedSpan s;
  ZV_TRY(need(j, "category", s.category));
  ZV_TRY(need_u64(j, "start", s.start));
  ZV_TRY(need_u64(j, "end", s.end));
  ZV_TRY(need_f32(j, "confidence", s.confidence));
  return s;
}

std::string float_text(float f) {
  char buf[32];
  // Without a precision, to_chars writes the shortest digits that read back as the same float, so
  // 0.1f gives "0.1".
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, f);
  std::string s(buf, p);
  // The 'n' in the set covers "inf" and "nan", and the 'e' covers exponents such as "1e+20", so
  // none of these gets a ".0".
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";  // 1 -> 1.0, as a float reads
  return s;
}

std::string list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + items[i];
  return out + "]";
}

std::string record(const char* name, const std::vector<std::pair<const char*, std::string>>& fields) {
  std::string out = std::string(name) + " {";
  // The field name becomes a std::string first because two char pointers cannot be added. The
  // separator precedes every field but the first: x and y with values 1 and 2 give "{x: 1, y: 2}".
  for (size_t i = 0; i < fields.size(); ++i) out += (i ? ", " : "") + std::string(fields[i].first) + ": " + fields[i].second;
  return out + "}";
}

}  // namespace

std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (char ch : s) {
    // Plain char may be signed, and a byte such as 0xC3 would then be negative and pass the c <
    // 0x20 test. As unsigned it is 195 and is copied unchanged, which keeps multi-byte UTF-8 text
    // whole.
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out.push_back(ch);
        }
    }
  }
  return out + "\"";
}

SidecarRequest scrub_request(std::string request_id, std::string scrubber_model, std::string text) {
  Json j = with_type("scrub_request");
  j["request_id"] = std::move(request_id);
  j["scrubber_model"] = std::move(scrubber_model);
  j["text"] = std::move(text);
  return j;
}

SidecarRequest injection_check_request(std::string request_id, std::string injection_guard_model, std::string text) {
  Json j = with_type("injection_check_request");
  j["request_id"] = std::move(request_id);
  j["injection_guard_model"] = std::move(injection_guard_model);
  j["text"] = std::move(text);
  return j;
}

SidecarRequest delegate_request(std::string request_id, std::string target_model, std::string prompt) {
  Json j = with_type("delegate_request");
  j["request_id"] = std::move(request_id);
  j["target_model"] = std::move(target_model);
  j["prompt"] = std::move(prompt);
  return j;
}

SidecarRequest health_check(std::string request_id) {
  Json j = with_type("health_check");
  j["request_id"] = std::move(request_id);
  return j;
}

SidecarRequest warmup_request(std::string request_id, std::string target) {
  Json j = with_type("warmup_request");
  j["request_id"] = std::move(request_id);
  j["target"] = std::move(target);
  return j;
}

// Carries no request_id, unlike the other builders here, so code handling requests cannot count on
// one.
SidecarRequest shutdown_request() { return with_type("shutdown"); }

bool is_shutdown(const SidecarRequest& request) {
  auto it = request.find("type");
  return it != request.end() && *it == "shutdown";
}

Result<SidecarResponse> response_from_json(const Json& j) {
  if (!j.is_object()) return fail(jsonread::invalid_type(j, "internally tagged enum SidecarResponse"));
  auto t = j.find("type");
  if (t == j.end()) return fail("missing field `type`");
  ZV_TRY(type, jsonread::as_string(*t));
  if (type == "scrub_response") {
    ScrubResponse r;
    ZV_TRY(need(j, "request_id", r.request_id));
    auto it = j.find("spans");
    if (it == j.end()) return fail("missing field `spans`");
    if (!it->is_array()) return fail(jsonread::invalid_type(*it, "a sequence"));
    // One bad span fails the whole reply, and the spans read before it are dropped. An empty array
    // is valid.
    for (const auto& s : *it) {
      ZV_TRY(span, span_from_json(s));
      r.spans.push_back(std::move(span));
    }
    return r;
  }
  if (type == "injection_check_response") {
    InjectionCheckResponse r;
    ZV_TRY(need(j, "request_id", r.request_id));
    ZV_TRY(need(j, "verdict", r.verdict));
    ZV_TRY(need_f32(j, "confidence", r.confidence));
    return r;
  }
  if (type == "delegate_response") {
    DelegateResponse r;
    ZV_TRY(need(j, "request_id", r.request_id));
    ZV_TRY(need(j, "text", r.text));
    return r;
  }
  if (type == "health_check_response") {
    HealthCheckResponse r;
    ZV_TRY(need(j, "request_id", r.request_id));
    ZV_TRY(need(j, "status", r.status));
    auto it = j.find("loaded_models");
    if (it == j.end()) return fail("missing field `loaded_models`");
    ZV_TRY(models, jsonread::as_string_list(*it));
    r.loaded_models = std::move(models);
    return r;
  }
  if (type == "warmup_response") {
    WarmupResponse r;
    ZV_TRY(need(j, "request_id", r.request_id));
    ZV_TRY(need(j, "target", r.target));
    ZV_TRY(need(j, "status", r.status));
    return r;
  }
  if (type == "error") {
    ErrorResponse r;
    auto it = j.find("request_id");
    // Only in this reply may the id be absent or null; both leave r.request_id empty. A value of
    // another type is still an error.
    if (it != j.end() && !it->is_null()) {
      ZV_TRY(id, jsonread::as_string(*it));
      r.request_id = std::move(id);
    }
    ZV_TRY(need(j, "code", r.code));
    ZV_TRY(need(j, "message", r.message));
    return r;
  }
  // This list is written by hand and must be kept in step with the branches above when a reply
  // type is added.
  return fail(jsonread::unknown_variant(type,
                                      "one of `scrub_response`, `injection_check_response`, `delegate_response`, "
              "`health_check_response`, `warmup_response`, `error`"));
}

std::string debug_render(const SidecarResponse& reply) {
  // std::visit needs an overload for every alternative of SidecarResponse, so a new reply type
  // does not compile until it is rendered here.
  struct Visitor {
    std::string operator()(const ScrubResponse& r) const {
      std::vector<std::string> spans;
      for (const auto& s : r.spans)
        spans.push_back(record("DetectedSpan", {{"category", debug_quoted(s.category)},
                                                {"start", std::to_string(s.start)},
                                                {"end", std::to_string(s.end)},
                                                {"confidence", float_text(s.confidence)}}));
      return record("ScrubResponse", {{"request_id", debug_quoted(r.request_id)}, {"spans", list(spans)}});
    }
    std::string operator()(const InjectionCheckResponse& r) const {
      return record("InjectionCheckResponse", {{"request_id", debug_quoted(r.request_id)},
                                               {"verdict", debug_quoted(r.verdict)},
                                               {"confidence", float_text(r.confidence)}});
    }
    std::string operator()(const DelegateResponse& r) const {
      return record("DelegateResponse", {{"request_id", debug_quoted(r.request_id)}, {"text", debug_quoted(r.text)}});
    }
    std::string operator()(const HealthCheckResponse& r) const {
      std::vector<std::string> models;
      for (const auto& m : r.loaded_models) models.push_back(debug_quoted(m));
      return record("HealthCheckResponse",
                    {{"request_id", debug_quoted(r.request_id)}, {"status", debug_quoted(r.status)}, {"loaded_models", list(models)}});
    }
    std::string operator()(const WarmupResponse& r) const {
      return record("WarmupResponse",
                    {{"request_id", debug_quoted(r.request_id)}, {"target", debug_quoted(r.target)}, {"status", debug_quoted(r.status)}});
    }
    std::string operator()(const ErrorResponse& r) const {
      // Rendered under the name "Error", not the struct's name. An id r1 shows as Some("r1"), and
      // an absent or null one as None.
      return record("Error", {{"request_id", r.request_id ? "Some(" + debug_quoted(*r.request_id) + ")" : "None"},
                              {"code", debug_quoted(r.code)},
                              {"message", debug_quoted(r.message)}});
    }
  };
  return std::visit(Visitor{}, reply);
}

}  // namespace zv::services::privacy_filter_sidecar
