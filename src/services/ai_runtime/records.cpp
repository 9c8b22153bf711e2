#include "services/ai_runtime/records.h"

#include <set>
#include <span>

#include "lib/json_read.h"

namespace zv::services::ai_runtime {

namespace {

// Parses one JSON value, refusing a key given twice in one object (the
// generic parser would silently keep one of them).
Result<Json> parse_strict(std::string_view body) {
  std::vector<std::set<std::string>> open_objects;
  std::string duplicate;
  auto cb = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case Json::parse_event_t::key:
        if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second &&
            duplicate.empty())
          duplicate = parsed.get<std::string>();
        break;
      default:
        break;
    }
    return true;
  };
  if (nested_too_deep(body)) return fail(std::string(kTooDeepMessage));
  Json j;
  try {
    j = Json::parse(body.begin(), body.end(), cb);
  } catch (const Json::exception& e) {
    return fail(e.what());
  }
  if (!duplicate.empty()) return fail("duplicate field `" + duplicate + "`");
  return j;
}

// A record given as an object, or as an array of all its field values in
// declaration order; either way the fields come out by key.
Result<Json> record_fields(const Json& v, std::string_view name, std::span<const char* const> keys) {
  if (v.is_object()) return v;
  if (v.is_array()) {
    if (v.size() != keys.size())
      return fail("invalid length " + std::to_string(v.size()) + ", expected struct " + std::string(name) + " with " +
                  std::to_string(keys.size()) + " elements");
    Json obj = Json::object();
    for (size_t i = 0; i < keys.size(); ++i) obj[keys[i]] = v[i];
    return obj;
  }
  return fail(jsonread::invalid_type(v, "struct " + std::string(name)));
}

using jsonread::read_optional;

Result<std::string> read_required_name(const Json& obj) {
  auto it = obj.find("name");
  if (it == obj.end()) return fail("missing field `name`");
  return jsonread::as_string(*it);
}

Result<OllamaModelDetails> read_details(const Json& v) {
  static constexpr const char* kKeys[] = {"format", "family", "parameter_size", "quantization_level"};
  auto obj = record_fields(v, "OllamaModelDetails", kKeys);
  if (!obj) return fail(obj.error());
  OllamaModelDetails d;
  for (auto [key, field] : {std::pair{"format", &d.format}, std::pair{"family", &d.family},
                            std::pair{"parameter_size", &d.parameter_size},
                            std::pair{"quantization_level", &d.quantization_level}}) {
    if (auto st = read_optional(*obj, key, *field, &jsonread::as_string); !st) return fail(st.error());
  }
  return d;
}

Result<OllamaModelSummary> read_summary(const Json& v) {
  static constexpr const char* kKeys[] = {"name", "model", "modified_at", "size", "digest", "details"};
  auto obj = record_fields(v, "OllamaModelSummary", kKeys);
  if (!obj) return fail(obj.error());
  OllamaModelSummary m;
  auto name = read_required_name(*obj);
  if (!name) return fail(name.error());
  m.name = std::move(*name);
  Status st;
  if (st = read_optional(*obj, "model", m.model, &jsonread::as_string); !st) return fail(st.error());
  if (st = read_optional(*obj, "modified_at", m.modified_at, &jsonread::as_string); !st) return fail(st.error());
  if (st = read_optional(*obj, "size", m.size, &jsonread::as_u64); !st) return fail(st.error());
  if (st = read_optional(*obj, "digest", m.digest, &jsonread::as_string); !st) return fail(st.error());
  if (st = read_optional(*obj, "details", m.details, &read_details); !st) return fail(st.error());
  return m;
}

Result<OllamaLoadedModelSummary> read_loaded(const Json& v) {
  static constexpr const char* kKeys[] = {"name", "model", "size", "digest", "details", "expires_at", "size_vram"};
  auto obj = record_fields(v, "OllamaLoadedModelSummary", kKeys);
  if (!obj) return fail(obj.error());
  OllamaLoadedModelSummary m;
  auto name = read_required_name(*obj);
  if (!name) return fail(name.error());
  m.name = std::move(*name);
  Status st;
  if (st = read_optional(*obj, "model", m.model, &jsonread::as_string); !st) return fail(st.error());
  if (st = read_optional(*obj, "size", m.size, &jsonread::as_u64); !st) return fail(st.error());
  if (st = read_optional(*obj, "digest", m.digest, &jsonread::as_string); !st) return fail(st.error());
  if (st = read_optional(*obj, "details", m.details, &read_details); !st) return fail(st.error());
  if (st = read_optional(*obj, "expires_at", m.expires_at, &jsonread::as_string); !st) return fail(st.error());
  if (st = read_optional(*obj, "size_vram", m.size_vram, &jsonread::as_u64); !st) return fail(st.error());
  return m;
}

template <class T>
Result<std::vector<T>> read_models_response(std::string_view body, const char* record, Result<T> (*read)(const Json&)) {
  auto parsed = parse_strict(body);
  if (!parsed) return fail(parsed.error());
  static constexpr const char* kKeys[] = {"models"};
  auto obj = record_fields(*parsed, record, kKeys);
  if (!obj) return fail(obj.error());
  auto it = obj->find("models");
  if (it == obj->end()) return fail("missing field `models`");
  if (!it->is_array()) return fail(jsonread::invalid_type(*it, "a sequence"));
  std::vector<T> out;
  out.reserve(it->size());
  for (const auto& item : *it) {
    auto m = read(item);
    if (!m) return fail(m.error());
    out.push_back(std::move(*m));
  }
  return out;
}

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

ProbeResult<std::vector<OllamaLoadedModelSummary>> load_runtime_models(const Endpoint& endpoint) {
  auto body = request_localhost_raw_with_timeout(build_get_request("/api/ps"), kListReadTimeoutMs, endpoint);
  if (!body) return std::unexpected(body.error());
  auto models = read_ps_response(*body);
  if (!models) return std::unexpected(RuntimeProbeError::InvalidHttp);
  return std::move(*models);
}

}  // namespace zv::services::ai_runtime
