#pragma once
// One line of the audit chain as the program holds it, what a caller asks to
// seal, and the hashes that link and seal a line.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zv::state::audit_vault {

inline constexpr std::string_view kEmptyChainHash =
    "0000000000000000000000000000000000000000000000000000000000000000";

// The event that may restart a chain after tampering was detected.
inline constexpr std::string_view kTamperDetectedEvent = "audit.vault.tamper_detected";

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
  // The line's own digits when its timestampMs is beyond 64 bits (the line
  // format allows 128); timestamp_ms then holds the largest 64-bit value.
  std::string timestamp_digits;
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

// hash_text of the eight seal fields joined by "|||".
std::string seal_hash_of(const AuditEntry& e);

// Whether `e` may follow a line sealed `expected`: it links to it, or it is
// the tamper notice that restarts a chain from the empty hash.
bool links_to(const AuditEntry& e, std::string_view expected);

}  // namespace zv::state::audit_vault
