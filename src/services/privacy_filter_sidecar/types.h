#pragma once
// Request and reply records of the sidecar's wire protocol.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace zv::services::privacy_filter_sidecar {

// A request is one JSON object whose first key is "type"; every field is a
// string. Built only by these functions so the key order stays fixed.
using SidecarRequest = Json;

SidecarRequest scrub_request(std::string request_id, std::string scrubber_model, std::string text);
SidecarRequest injection_check_request(std::string request_id, std::string injection_guard_model, std::string text);
SidecarRequest delegate_request(std::string request_id, std::string target_model, std::string prompt);
SidecarRequest health_check(std::string request_id);
SidecarRequest warmup_request(std::string request_id, std::string target);
SidecarRequest shutdown_request();
bool is_shutdown(const SidecarRequest& request);

struct DetectedSpan {
  std::string category;
  uint64_t start = 0;
  uint64_t end = 0;
  float confidence = 0;
};

struct ScrubResponse {
  std::string request_id;
  std::vector<DetectedSpan> spans;
};
struct InjectionCheckResponse {
  std::string request_id;
  std::string verdict;
  float confidence = 0;
};
struct DelegateResponse {
  std::string request_id;
  std::string text;
};
struct HealthCheckResponse {
  std::string request_id;
  std::string status;
  std::vector<std::string> loaded_models;
};
struct WarmupResponse {
  std::string request_id;
  std::string target;
  std::string status;
};
struct ErrorResponse {
  std::optional<std::string> request_id;
  std::string code;
  std::string message;
};

using SidecarResponse = std::variant<ScrubResponse, InjectionCheckResponse, DelegateResponse, HealthCheckResponse,
                                     WarmupResponse, ErrorResponse>;

// Strict read of one reply object; the error is the reader's description.
Result<SidecarResponse> response_from_json(const Json& j);

// "WarmupResponse {request_id: \"r\", target: \"t\", status: \"ready\"}".
std::string debug_render(const SidecarResponse& reply);

// A text in double quotes with quote, backslash, line break, carriage return
// and tab escaped, and other control bytes as \u{hex}: how the sidecar's
// texts appear inside messages.
std::string debug_quoted(std::string_view s);

}  // namespace zv::services::privacy_filter_sidecar
