#pragma once
// Pulls into the local model runtime: the preflight, the streamed /api/pull
// answer turned into progress events and milestone seals, the status and
// error classification, and the command flow around the cancel registry.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/app_handle.h"
#include "base/json.h"
#include "base/cancel_signal.h"
#include "services/model_acquisition/errors.h"
#include "services/model_acquisition/registries.h"

namespace zv::services::model_acquisition {

inline constexpr const char* kPullProgressEvent = "ai_runtime:pull_progress";
inline constexpr const char* kDuplicatePull = "pull already in progress for this model";
// A line longer than this is no pull status line; the stream is given up.
inline constexpr size_t kMaxPendingLine = 2 * 1024 * 1024;

// Where the runtime is reached and how long its short calls may take. The
// product always uses the defaults; unit tests point it at a fake.
struct RuntimeEndpoint {
  std::string base_url = "http://127.0.0.1:11434";
  long preflight_timeout_ms = 3000;
  long delete_timeout_ms = 15000;
};

struct PullModelRequest {
  std::string model_id;
  std::string registry_tag;
  bool license_accepted = false;
  std::string display_name;
  uint64_t estimated_size_bytes = 0;
  std::string license_family;
  std::string storage_path;
};

std::string normalize_status(std::string_view status);
PullError classify_http_error(uint16_t status, std::string_view body);
PullError classify_ndjson_error(std::string_view error);

// GET /api/tags within the preflight time-out; any answer passes. The error
// is the client's text when no answer came.
std::optional<std::string> runtime_preflight(const RuntimeEndpoint& endpoint);

// Streams one pull whose id and tag are already validated; `bytes_done`,
// when given, follows the bytes the runtime reports done.
std::expected<void, PullError> stream_pull(AppHandle& app, const std::string& model_id, const std::string& registry_tag,
                                           const std::string& display_name, CancelSignal& cancel,
                                           const RuntimeEndpoint& endpoint = {},
                                           std::atomic<uint64_t>* bytes_done = nullptr);

// The whole command: validate, preflight, register, seal the start (a start
// that cannot be sealed ends it there), stream, unregister, seal a failure.
std::expected<void, PullError> pull_model(AppHandle& app, PullCancelRegistry& registry, const PullModelRequest& request,
                                          const RuntimeEndpoint& endpoint = {});

// The cancel command: validate, then signal the model's pull if any. The
// error is the payload text of the validator's refusal.
std::expected<void, std::string> cancel_pull(PullCancelRegistry& registry, std::string_view model_id);

}  // namespace zv::services::model_acquisition
