#pragma once
// The audit seal: one hash-chained JSONL line per event in today's chain file,
// with the day's anchor holding the newest seal hash.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app_handle.h"
#include "lib/json.h"
#include "lib/result.h"

namespace zv::state::audit_vault {

inline constexpr std::string_view kEmptyChainHash =
    "0000000000000000000000000000000000000000000000000000000000000000";

struct AuditSealRequest {
  std::string event_type;
  std::optional<std::string> profile_id;
  std::optional<std::string> authenticator_hash;
  std::optional<std::string> active_model_hash;
  std::optional<std::string> route_model_hash;
  std::optional<std::string> payload_hash;
  std::optional<std::string> risk_tier;
  std::optional<bool> approved;
};

struct AuditEntry {
  uint8_t schema_version = 1;
  std::string event_type;
  uint64_t timestamp_ms = 0;
  std::string device_hash;
  std::string authenticator_hash;
  std::string active_model_hash;
  std::string route_model_hash;
  std::string timestamp_hash;
  std::string payload_hash;
  std::string previous_hash;
  std::string risk_tier;
  bool approved = true;
  std::string seal_hash;
};

struct AuditSealResult {
  AuditEntry entry;
  uint64_t chain_position = 0;
  uint64_t bytes_written = 0;
};

// Lowercase hex SHA-256 of the text's bytes.
std::string hash_text(std::string_view text);

// Serialises one chain line (13 keys, compact) and one seal result (12 keys).
Json entry_to_json(const AuditEntry& e);
Json result_to_json(const AuditSealResult& r);

// Reads a request record (map or array form) from an IPC value; the error is
// the reader's description.
Result<AuditSealRequest> request_from_json(const Json& j);

// The one process-wide lock that serialises every writer and whole-chain
// reader of today's audit files.
std::mutex& chain_mutex();

// Seals one event into today's chain. Safe from any thread.
Result<AuditSealResult> seal(AppHandle& app, AuditSealRequest request);

}  // namespace zv::state::audit_vault

namespace zv::state::audit_vault {

// Checks today's chain line by line and against its anchor or close receipt.
Result<bool> verify(AppHandle& app);

// Writes today's close receipt "anchor|ms" (nothing when the anchor is empty).
Status write_close_receipt(AppHandle& app);

// Today's entries, newest first.
Result<std::vector<AuditEntry>> read_all(AppHandle& app);

}  // namespace zv::state::audit_vault
