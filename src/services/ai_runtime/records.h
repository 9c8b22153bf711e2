#pragma once
// The runtime's model records as read from /api/tags and /api/ps and as
// handed to the interface, and the listing of loaded models.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "services/ai_runtime/client.h"

namespace zv::services::ai_runtime {

struct OllamaModelDetails {
  std::optional<std::string> format;
  std::optional<std::string> family;
  std::optional<std::string> parameter_size;
  std::optional<std::string> quantization_level;
};

struct OllamaModelSummary {
  std::string name;
  std::optional<std::string> model;
  std::optional<std::string> modified_at;
  std::optional<uint64_t> size;
  std::optional<std::string> digest;
  std::optional<OllamaModelDetails> details;
};

struct OllamaLoadedModelSummary {
  std::string name;
  std::optional<std::string> model;
  std::optional<uint64_t> size;
  std::optional<std::string> digest;
  std::optional<OllamaModelDetails> details;
  std::optional<std::string> expires_at;
  std::optional<uint64_t> size_vram;
};

// Parses a whole reply body (one JSON value, nothing after it, no key twice
// in any object) into the models list. The error is the reader's text.
Result<std::vector<OllamaModelSummary>> read_tags_response(std::string_view body);
Result<std::vector<OllamaLoadedModelSummary>> read_ps_response(std::string_view body);

Json to_json(const OllamaModelDetails& d);
Json to_json(const OllamaModelSummary& m);
Json to_json(const OllamaLoadedModelSummary& m);

// The models the runtime holds loaded (GET /api/ps). A reply that does not
// read as a ps response is InvalidHttp; a set `stop` ends the call as Timeout.
ProbeResult<std::vector<OllamaLoadedModelSummary>> load_runtime_models(const Endpoint& endpoint = {},
                                                                       CancelSignal* stop = nullptr);
// The models the runtime has installed (GET /api/tags), read the same way.
ProbeResult<std::vector<OllamaModelSummary>> list_installed_models(const Endpoint& endpoint = {},
                                                                   CancelSignal* stop = nullptr);

}  // namespace zv::services::ai_runtime
