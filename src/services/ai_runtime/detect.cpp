/*
 * Turns answers from the local model runtime into two kinds of result: a report on which models
 * are installed and loaded, and a verdict on whether an intended model is loaded. The report asks
 * for the installed list first and for the loaded list only if the first has entries; detection
 * also submits the report to the audit vault before returning it. The verdict is split into a
 * fetch and a comparison that needs no network. Runtime failures come back as statuses or reasons
 * inside the result.
 */
#include "services/ai_runtime/detect.h"

#include "base/quoted.h"
#include "base/utf8.h"
#include "state/audit_vault.h"

namespace zv::services::ai_runtime {

std::string_view status_text(LocalAiRuntimeStatus s) {
  switch (s) {
    case LocalAiRuntimeStatus::Missing:
      return "missing";
    case LocalAiRuntimeStatus::Detected:
      return "detected";
    case LocalAiRuntimeStatus::NoModels:
      return "no_models";
    case LocalAiRuntimeStatus::Unreachable:
      return "unreachable";
    case LocalAiRuntimeStatus::InvalidResponse:
      return "invalid_response";
  }
  return "unreachable";
}

LocalAiRuntimeReport report(LocalAiRuntimeStatus status, std::vector<OllamaModelSummary> models,
                            std::vector<OllamaLoadedModelSummary> loaded, std::string message) {
  return LocalAiRuntimeReport{"ollama", kRuntimeBaseUrl, status, std::move(models), std::move(loaded),
                              std::move(message)};
}

Json to_json(const LocalAiRuntimeReport& r) {
  Json j = Json::object();
  j["provider"] = r.provider;
  j["base_url"] = r.base_url;
  j["status"] = status_text(r.status);
  // Set before the loop so that the key holds an array even when there are no models.
  j["models"] = Json::array();
  for (const auto& m : r.models) j["models"].push_back(to_json(m));
  j["loaded_models"] = Json::array();
  for (const auto& m : r.loaded_models) j["loaded_models"].push_back(to_json(m));
  j["message"] = r.message;
  return j;
}

LocalAiRuntimeReport probe_runtime(const Endpoint& endpoint) {
  using S = LocalAiRuntimeStatus;
  auto body = request_localhost_raw_with_timeout(build_get_request("/api/tags"), endpoint.limits.list, endpoint);
  if (!body) {
    switch (body.error()) {
      case RuntimeProbeError::ConnectionRefused:
        return report(S::Missing, {}, {}, "No Ollama-compatible runtime is listening on localhost.");
      case RuntimeProbeError::Timeout:
        return report(S::Unreachable, {}, {}, "The local runtime probe timed out.");
      // Covers `InvalidHttp` as well as `Io`, so a reply other than 200 ends as Unreachable.
      // InvalidResponse is kept for a 200 body that does not parse as a model list.
      default:
        return report(S::Unreachable, {}, {}, "The local runtime could not be reached cleanly.");
    }
  }
  auto models = read_tags_response(*body);
  if (!models)
    return report(S::InvalidResponse, {}, {},
                  "A localhost service answered, but it did not match the Ollama model-list response.");
  if (models->empty())
    return report(S::NoModels, {}, {}, "Ollama-compatible runtime detected, but no local models are installed.");
  // Failure here does not change the status: the runtime has already answered with models, so the
  // report stays Detected with an empty loaded list.
  auto loaded = load_runtime_models(endpoint);
  return report(S::Detected, std::move(*models), loaded ? std::move(*loaded) : std::vector<OllamaLoadedModelSummary>{},
                "Ollama-compatible runtime detected on localhost.");
}

LocalAiRuntimeReport detect_local_ai_runtime(AppHandle& app, const Endpoint& endpoint) {
  LocalAiRuntimeReport r = probe_runtime(endpoint);
  // The result of sealing is discarded, so the caller gets the same report whether or not the
  // record was stored.
  state::audit_vault::AuditSealRequest seal;
  seal.event_type = "audit.ai_runtime.detected";
  seal.risk_tier = "low";
  seal.approved = true;
  // The report's text itself goes into the payload field, as the vault's
  // readers of this event expect.
  seal.payload_hash = dump_compact(to_json(r));
  (void)state::audit_vault::seal(app, std::move(seal));
  return r;
}

std::optional<std::string> VerifyOutcome::loaded_model() const {
  // `verify_against` fills `loaded` only for these two kinds; for the others it is empty and must
  // not pass for a model name.
  if (kind == Kind::Match || kind == Kind::Mismatch) return loaded;
  return std::nullopt;
}

// The intended name is the caller's own text, shown back in a dialog: a name
// runs to a few dozen bytes, and one past the quoting rule is shown in part.
Json to_json(const VerifyOutcome& v) {
  Json j = Json::object();
  // The keys beside `kind` differ from case to case, so a reader must look at `kind` first.
  switch (v.kind) {
    case VerifyOutcome::Kind::Match:
      j["kind"] = "match";
      j["loaded"] = v.loaded;
      break;
    case VerifyOutcome::Kind::Mismatch:
      j["kind"] = "mismatch";
      j["loaded"] = v.loaded;
      j["intended"] = quoted_part(v.intended);
      break;
    case VerifyOutcome::Kind::NotLoaded:
      j["kind"] = "not_loaded";
      j["intended"] = quoted_part(v.intended);
      break;
    case VerifyOutcome::Kind::ProbeFailed:
      j["kind"] = "probe_failed";
      j["intended"] = quoted_part(v.intended);
      j["reason"] = v.reason;
      break;
  }
  return j;
}

VerifyOutcome verify_loaded_model(std::string_view intended, const Endpoint& endpoint, CancelSignal* stop) {
  // A blank name is answered without asking the runtime.
  if (utf8::trim_whitespace(intended).empty()) return verify_against(intended, {});
  // A failed fetch is passed on as it is; `verify_against` turns the error into a reason.
  return verify_against(intended, load_runtime_models(endpoint, stop));
}

VerifyOutcome verify_against(std::string_view intended_raw,
                             const ProbeResult<std::vector<OllamaLoadedModelSummary>>& loaded) {
  using K = VerifyOutcome::Kind;
  // Compared and reported without surrounding white space, so " a " matches a loaded "a".
  std::string intended(utf8::trim_whitespace(intended_raw));
  if (intended.empty()) return {K::ProbeFailed, "", "", "intended model name is empty"};
  if (!loaded) {
    // Refusal and timeout have their own reasons; `Io` shares the last one with `InvalidHttp`.
    const char* reason = loaded.error() == RuntimeProbeError::ConnectionRefused ? "ollama_unreachable"
                         : loaded.error() == RuntimeProbeError::Timeout         ? "ollama_timeout"
                                                                                : "ollama_invalid_response";
    return {K::ProbeFailed, "", intended, reason};
  }
  // The whole list is searched before a mismatch is declared, as several models may be loaded. The
  // comparison is exact: with "a" and "b" loaded, "b" is a match, while "c" gives a mismatch that
  // names "a", the first entry.
  for (const auto& m : *loaded)
    if (m.name == intended) return {K::Match, m.name, "", ""};
  if (!loaded->empty()) return {K::Mismatch, loaded->front().name, intended, ""};
  return {K::NotLoaded, "", intended, ""};
}

}  // namespace zv::services::ai_runtime
