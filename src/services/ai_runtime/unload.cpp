#include "services/ai_runtime/unload.h"

#include "services/ai_runtime/records.h"

namespace zv::services::ai_runtime {

namespace {

std::string unload_body(const std::string& model) {
  Json body = Json::object();
  body["keep_alive"] = 0;
  body["model"] = model;
  body["prompt"] = "";
  body["stream"] = false;
  return dump_sorted_compact(body);
}

}  // namespace

UnloadOutcome unload_loaded_models() { return unload_loaded_models(Endpoint{}); }

UnloadOutcome unload_loaded_models(const Endpoint& endpoint) {
  UnloadOutcome outcome;
  auto loaded = load_runtime_models(endpoint);
  if (!loaded) return outcome;
  for (const auto& m : *loaded) {
    UnloadModelResult r;
    r.model = m.name;
    auto reply = request_localhost_with_body(unload_body(m.name), kUnloadReadTimeoutMs, endpoint);
    if (!reply) {
      r.error = "transport_error: " + std::string(probe_error_name(reply.error()));
    } else {
      Json j = parse_or_discarded(*reply);
      if (j.is_discarded()) {
        r.error = "unparseable_response";
      } else if (!j.is_object() || !j.contains("done") || j["done"] != Json(true)) {
        r.error = "not_done";
      } else {
        r.success = true;
      }
    }
    ++outcome.attempted;
    ++(r.success ? outcome.unloaded : outcome.failed);
    outcome.results.push_back(std::move(r));
  }
  return outcome;
}

Json to_json(const UnloadModelResult& r) {
  Json j = Json::object();
  j["model"] = r.model;
  j["success"] = r.success;
  j["error"] = r.error ? Json(*r.error) : Json(nullptr);
  return j;
}

Json per_model_json(const UnloadOutcome& outcome) {
  Json list = Json::array();
  for (const auto& r : outcome.results) list.push_back(to_json(r));
  return list;
}

}  // namespace zv::services::ai_runtime
