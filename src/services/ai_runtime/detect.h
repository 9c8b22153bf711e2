#pragma once
// Whether a runtime answers on the loopback port, what it has installed and
// loaded, and whether a given model is the loaded one.
#include <optional>
#include <string>
#include <vector>

#include "base/app_handle.h"
#include "base/json.h"
#include "services/ai_runtime/records.h"

namespace zv::services::ai_runtime {

enum class LocalAiRuntimeStatus { Missing, Detected, NoModels, Unreachable, InvalidResponse };

std::string_view status_text(LocalAiRuntimeStatus s);

struct LocalAiRuntimeReport {
  std::string provider;
  std::string base_url;
  LocalAiRuntimeStatus status = LocalAiRuntimeStatus::Missing;
  std::vector<OllamaModelSummary> models;
  std::vector<OllamaLoadedModelSummary> loaded_models;
  std::string message;
};

LocalAiRuntimeReport report(LocalAiRuntimeStatus status, std::vector<OllamaModelSummary> models,
                            std::vector<OllamaLoadedModelSummary> loaded, std::string message);
Json to_json(const LocalAiRuntimeReport& r);

// Probes the runtime (no seal).
LocalAiRuntimeReport probe_runtime(const Endpoint& endpoint = {});
// Probes and seals "audit.ai_runtime.detected"; never fails.
LocalAiRuntimeReport detect_local_ai_runtime(AppHandle& app, const Endpoint& endpoint = {});

struct VerifyOutcome {
  enum class Kind { Match, Mismatch, NotLoaded, ProbeFailed } kind;
  std::string loaded;    // match, mismatch
  std::string intended;  // mismatch, not_loaded, probe_failed
  std::string reason;    // probe_failed

  bool is_match() const { return kind == Kind::Match; }
  // The loaded model's name for match and mismatch.
  std::optional<std::string> loaded_model() const;
};

// Tagged by "kind", written first.
Json to_json(const VerifyOutcome& v);

// Compares the intended model with the runtime's loaded ones. Never fails,
// never seals. A set `stop` ends the check as a time-out.
VerifyOutcome verify_loaded_model(std::string_view intended, const Endpoint& endpoint = {},
                                  CancelSignal* stop = nullptr);
// The same comparison against a listing already read; `intended` is trimmed.
VerifyOutcome verify_against(std::string_view intended, const ProbeResult<std::vector<OllamaLoadedModelSummary>>& loaded);

}  // namespace zv::services::ai_runtime
