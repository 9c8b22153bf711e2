/*
 * Frees the runtime's loaded models by listing them and sending each a request with a zero
 * keep-alive. The calls run one after another against a shared deadline, so slow ones leave less
 * time for those behind them. Each listed model gets one result, counted as either unloaded or
 * failed, and a failure does not stop the loop.
 */
#include "services/ai_runtime/unload.h"

#include <algorithm>
#include <chrono>

#include "services/ai_runtime/records.h"

namespace zv::services::ai_runtime {

namespace {

std::string unload_body(const std::string& model) {
  Json body = Json::object();
  // Zero makes the runtime drop the model as soon as the request is done, and the empty prompt
  // keeps it from generating text.
  body["keep_alive"] = 0;
  body["model"] = model;
  body["prompt"] = "";
  body["stream"] = false;
  return dump_sorted_compact(body);
}

}  // namespace

UnloadOutcome unload_loaded_models() { return unload_loaded_models(Endpoint{}); }

UnloadOutcome unload_loaded_models(const Endpoint& endpoint, std::chrono::steady_clock::time_point until) {
  using Clock = std::chrono::steady_clock;
  // The default `until` is the largest time point, so unload_all_ms alone decides then.
  const auto deadline = std::min(Clock::now() + std::chrono::milliseconds(endpoint.limits.unload_all_ms), until);
  // Each call keeps its own limit, cut to what is left of the whole.
  auto within = [&](ExchangeLimits limits) -> std::optional<ExchangeLimits> {
    // Rounds down to whole milliseconds, so less than one left counts as none. With 1200 ms left,
    // a limit of 3000 becomes 1200 and one of 500 stays.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    limits.total_ms = static_cast<uint32_t>(std::min<long long>(limits.total_ms, left));
    return limits;
  };

  UnloadOutcome outcome;
  // A copy, because load_runtime_models takes its limit from the endpoint it is given.
  Endpoint listing = endpoint;
  auto list_limits = within(endpoint.limits.list);
  if (list_limits) listing.limits.list = *list_limits;
  using Loaded = ProbeResult<std::vector<OllamaLoadedModelSummary>>;
  auto loaded = list_limits ? load_runtime_models(listing) : Loaded(std::unexpected(RuntimeProbeError::Timeout));
  if (!loaded) {
    outcome.timed_out = loaded.error() == RuntimeProbeError::Timeout;
    return outcome;
  }
  for (const auto& m : *loaded) {
    UnloadModelResult r;
    r.model = m.name;
    // Once time is up, the remaining models are not asked but still get a failed result each, so
    // the list stays complete.
    auto limits = within(endpoint.limits.unload);
    auto reply = limits ? request_localhost_with_body(unload_body(m.name), *limits, endpoint)
                        : ProbeResult<std::string>(std::unexpected(RuntimeProbeError::Timeout));
    if (!reply) {
      r.error = "transport_error: " + std::string(probe_error_name(reply.error()));
      if (reply.error() == RuntimeProbeError::Timeout) outcome.timed_out = true;
    } else {
      // Text that is not JSON comes back as a discarded value, not an exception, and is reported
      // apart from a reply without done set to true.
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
