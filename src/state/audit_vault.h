#pragma once
// The audit vault: one hash-chained JSONL file per UTC day, the day's anchor
// (newest seal hash) and close receipt, and the readers of the chain.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_handle.h"
#include "base/json.h"
#include "base/result.h"

namespace zv::state::audit_vault {

inline constexpr std::string_view kEmptyChainHash =
    "0000000000000000000000000000000000000000000000000000000000000000";

// The event that may restart a chain after tampering was detected.
inline constexpr std::string_view kTamperDetectedEvent = "audit.vault.tamper_detected";

// Most entries a read page answers.
inline constexpr uint32_t kReadHardCap = 1000;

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

// Serialises one chain line (13 keys, compact) and one seal result (12 keys).
Json entry_to_json(const AuditEntry& e);
Json result_to_json(const AuditSealResult& r);

// Reads a request record (map or array form) from an IPC value; the error is
// the reader's description.
Result<AuditSealRequest> request_from_json(const Json& j);

// The one process-wide lock that serialises every writer and whole-chain
// reader of today's audit files within this process.
std::mutex& chain_mutex();

// The lock file in the vault folder that serialises the same work across
// processes (the app, a second instance, the headless runner).
inline constexpr std::string_view kLockFileName = "audit.lock";

// Holds the chain for one writer or whole-chain reader: the process-wide
// mutex first, then an advisory lock on the vault's lock file. With
// `create_vault` the vault folder is made when missing; without it a vault
// that does not exist yet is guarded by the mutex alone (there is nothing
// on disk to protect). Never nest two of these on one thread.
class ChainLock {
 public:
  explicit ChainLock(AppHandle& app, bool create_vault = true);
  ~ChainLock();
  ChainLock(const ChainLock&) = delete;
  ChainLock& operator=(const ChainLock&) = delete;

 private:
  std::unique_lock<std::mutex> mutex_;
  int fd_ = -1;
};

// Seals one event into today's chain. Safe from any thread.
Result<AuditSealResult> seal(AppHandle& app, AuditSealRequest request);

// Checks today's chain line by line and against its anchor or close receipt.
Result<bool> verify(AppHandle& app);

// Start-up repair of what a killed process leaves behind: temporary files of
// processes that are gone are removed from the data, vault and hot folders,
// and when today's chain verifies line by line and its anchor names the line
// before the last, the last seal was interrupted after its line was durable,
// so the anchor is rolled forward to the last line and the kernel log notes
// it. Anything else (an anchor further behind or ahead, a chain that does not
// verify) is left for verification to report. Answers whether the anchor was
// rolled forward.
Result<bool> recover_interrupted_seal(AppHandle& app);

// Today's anchor; the empty-chain hash when missing or not 64 bytes.
Result<std::string> read_anchor(AppHandle& app);

// hot/close_receipt-{today}.bin.
Result<std::filesystem::path> close_receipt_path(AppHandle& app);

// Writes today's close receipt "anchor|ms" (nothing when the anchor is empty).
Status write_close_receipt(AppHandle& app);

// Today's entries, newest first.
Result<std::vector<AuditEntry>> read_all(AppHandle& app);

// A page of today's entries, newest first, older than `before` when given;
// limit 0 answers nothing, above 1000 fails.
Result<std::vector<AuditEntry>> read_tail(AppHandle& app, uint32_t limit, std::optional<uint64_t> before);

// A page of one day's entries; the limit is clamped to 1000.
Result<std::vector<AuditEntry>> read_tail_for_date(AppHandle& app, std::string_view date, uint32_t limit,
                                                   std::optional<uint64_t> before);

}  // namespace zv::state::audit_vault
