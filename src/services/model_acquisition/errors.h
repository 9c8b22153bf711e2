#pragma once
// The tagged error records of model pulls, hub downloads, hub cache commands
// and runtime deletes: {"code": ..., "msg": ...}, `code` first, a few codes
// without a message.
#include <optional>
#include <string>

#include "base/json.h"

namespace zv::services::model_acquisition {

struct CodedError {
  std::string code;
  std::optional<std::string> msg;

  bool operator==(const CodedError&) const = default;
};

// The runtime pull's errors (codes ollama_unreachable, ollama_dropped,
// network, disk_full, model_not_found, rate_limited, checksum_mismatch,
// cancelled, invalid_input, audit_seal_failed, unknown).
using PullError = CodedError;
// The hub download's errors (hf_auth_failed, hf_gated_not_accepted,
// hf_repo_not_found, network, disk_full, download_in_progress, cancelled,
// audit_seal_failed, unknown).
using HfPullError = CodedError;
// The runtime delete's errors (invalid_input, ollama_unreachable, network,
// model_not_found, unknown).
using DeleteError = CodedError;
// The hub cache commands' errors.
using HfCacheError = CodedError;

inline CodedError coded(std::string code, std::string msg) { return {std::move(code), std::move(msg)}; }
inline CodedError cancelled_error() { return {"cancelled", std::nullopt}; }

Json to_json(const CodedError& e);
// Compact JSON text of the record; {"code":"unknown"} should writing fail.
std::string to_payload_string(const CodedError& e);

}  // namespace zv::services::model_acquisition
