/*
 * Turns the runtime's model listings from JSON into typed records, and the records back into JSON
 * for the interface. A listing call sends its GET, then hands the body to a response reader, which
 * opens the outer record and applies a per-model reader to the entries of its list. Transport
 * errors reach the caller with their own code, while a body that cannot be read becomes
 * InvalidHttp. Both listings share the same time limit and the same template, and differ in path
 * and record type.
 */
#include "services/ai_runtime/records.h"

#include "base/json_read.h"
#include "base/strict_reader.h"

namespace zv::services::ai_runtime {

namespace {

// A record given as an object, or as an array of all its field values in
// declaration order.
Result<strict::Fields> record_fields(const Json& v, std::string_view name,
                                     std::initializer_list<std::string_view> keys) {
  return strict::Fields::open(v, name, keys, strict::ArrayForm::All);
}

Result<OllamaModelDetails> read_details(const Json& v) {
  // A key has to stand both in this list and in the pairs below: the list says what the record may
  // hold, the pairs say which member takes the value.
  ZV_TRY(f, record_fields(v, "OllamaModelDetails", {"format", "family", "parameter_size", "quantization_level"}));
  OllamaModelDetails d;
  for (auto [key, field] : {std::pair{"format", &d.format}, std::pair{"family", &d.family},
                            std::pair{"parameter_size", &d.parameter_size},
                            std::pair{"quantization_level", &d.quantization_level}}) {
    ZV_TRY(f.optional(key, *field, &jsonread::as_string));
  }
  return d;
}

Result<OllamaModelSummary> read_summary(const Json& v) {
  // The order of these keys matters, because a record in array form is matched by position: index
  // 0 is name, index 3 is size. It has to follow the member order of the struct.
  ZV_TRY(f, record_fields(v, "OllamaModelSummary", {"name", "model", "modified_at", "size", "digest", "details"}));
  OllamaModelSummary m;
  // The name is the one field a model cannot lack, since checks and unloads go by it. The others
  // stay empty when absent.
  ZV_TRY(f.required("name", m.name, &jsonread::as_string));
  ZV_TRY(f.optional("model", m.model, &jsonread::as_string));
  ZV_TRY(f.optional("modified_at", m.modified_at, &jsonread::as_string));
  ZV_TRY(f.optional("size", m.size, &jsonread::as_u64));
  ZV_TRY(f.optional("digest", m.digest, &jsonread::as_string));
  ZV_TRY(f.optional("details", m.details, &read_details));
  return m;
}

Result<OllamaLoadedModelSummary> read_loaded(const Json& v) {
  // The positions differ from those of an installed model: there is no modified_at, so size sits
  // at index 2 here and not at 3.
  ZV_TRY(f, record_fields(v, "OllamaLoadedModelSummary",
                          {"name", "model", "size", "digest", "details", "expires_at", "size_vram"}));
  OllamaLoadedModelSummary m;
  ZV_TRY(f.required("name", m.name, &jsonread::as_string));
  ZV_TRY(f.optional("model", m.model, &jsonread::as_string));
  ZV_TRY(f.optional("size", m.size, &jsonread::as_u64));
  ZV_TRY(f.optional("digest", m.digest, &jsonread::as_string));
  ZV_TRY(f.optional("details", m.details, &read_details));
  ZV_TRY(f.optional("expires_at", m.expires_at, &jsonread::as_string));
  ZV_TRY(f.optional("size_vram", m.size_vram, &jsonread::as_u64));
  return m;
}

// Takes the per-model reader as a plain function pointer, so both replies go through the same
// steps. Repeated keys are refused while parsing, before a record is opened, as a parsed object
// could no longer show them.
template <class T>
Result<std::vector<T>> read_models_response(std::string_view body, const char* record, Result<T> (*read)(const Json&)) {
  ZV_TRY(parsed, strict::parse_refusing_repeats(body));
  ZV_TRY(f, record_fields(parsed, record, {"models"}));
  return f.list("models", read, true);
}

// An absent value is written as null and its key is kept, so the interface finds the same set of
// keys for each model.
Json opt(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }
Json opt(const std::optional<uint64_t>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

Result<std::vector<OllamaModelSummary>> read_tags_response(std::string_view body) {
  return read_models_response(body, "OllamaTagsResponse", &read_summary);
}

Result<std::vector<OllamaLoadedModelSummary>> read_ps_response(std::string_view body) {
  return read_models_response(body, "OllamaPsResponse", &read_loaded);
}

Json to_json(const OllamaModelDetails& d) {
  Json j = Json::object();
  j["format"] = opt(d.format);
  j["family"] = opt(d.family);
  j["parameter_size"] = opt(d.parameter_size);
  j["quantization_level"] = opt(d.quantization_level);
  return j;
}

Json to_json(const OllamaModelSummary& m) {
  Json j = Json::object();
  j["name"] = m.name;
  j["model"] = opt(m.model);
  j["modified_at"] = opt(m.modified_at);
  j["size"] = opt(m.size);
  j["digest"] = opt(m.digest);
  // The nested record as a whole becomes null when absent, not an object of four nulls.
  j["details"] = m.details ? to_json(*m.details) : Json(nullptr);
  return j;
}

Json to_json(const OllamaLoadedModelSummary& m) {
  Json j = Json::object();
  j["name"] = m.name;
  j["model"] = opt(m.model);
  j["size"] = opt(m.size);
  j["digest"] = opt(m.digest);
  j["details"] = m.details ? to_json(*m.details) : Json(nullptr);
  j["expires_at"] = opt(m.expires_at);
  j["size_vram"] = opt(m.size_vram);
  return j;
}

ProbeResult<std::vector<OllamaLoadedModelSummary>> load_runtime_models(const Endpoint& endpoint, CancelSignal* stop) {
  // A transport error returns from here unchanged, so a caller can still tell Timeout from a reply
  // that made no sense.
  ZV_TRY(body, request_localhost_raw_with_timeout(build_get_request("/api/ps"), endpoint.limits.list, endpoint, stop));
  auto models = read_ps_response(body);
  // The reader's text is dropped, because the error type of a probe is a code with no room for it.
  if (!models) return std::unexpected(RuntimeProbeError::InvalidHttp);
  return std::move(*models);
}

ProbeResult<std::vector<OllamaModelSummary>> list_installed_models(const Endpoint& endpoint, CancelSignal* stop) {
  ZV_TRY(body, request_localhost_raw_with_timeout(build_get_request("/api/tags"), endpoint.limits.list, endpoint, stop));
  auto models = read_tags_response(body);
  if (!models) return std::unexpected(RuntimeProbeError::InvalidHttp);
  return std::move(*models);
}

}  // namespace zv::services::ai_runtime
