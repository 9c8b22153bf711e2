#pragma once
// Asking the runtime to load a model and keep it resident for a while.
#include <optional>
#include <string>

#include "base/app_handle.h"
#include "base/json.h"
#include "base/result.h"
#include "services/ai_runtime/client.h"

namespace zv::services::ai_runtime {

struct SyncLocalModelRequest {
  std::string model;
  std::optional<std::string> keep_alive;
};

// Reads the IPC record (object or array form); the error is the reader's text.
Result<SyncLocalModelRequest> sync_request_from_json(const Json& j);

// The keep-alive value as sent: a JSON integer when the text is a signed
// 64-bit decimal, otherwise the text unchanged.
Json keep_alive_value(const std::string& text);

// Loads the model with the keep-alive ("10m" when absent); on success seals
// "audit.ai_runtime.model_synced" and returns the result record.
Result<Json> sync_local_ai_model(AppHandle& app, const SyncLocalModelRequest& request, const Endpoint& endpoint = {});

}  // namespace zv::services::ai_runtime
