#pragma once
// The audit vault: one hash-chained JSONL file per UTC day, the day's anchor
// (newest seal hash) and close receipt, and the readers of the chain. The
// chain itself (its lock, walk and head) is in audit_chain.h, the records'
// JSON in audit_json.h.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_handle.h"
#include "base/result.h"
#include "state/audit_entry.h"

namespace zv::state::audit_vault {

// Most entries a read page answers.
inline constexpr uint32_t kReadHardCap = 1000;

// Seals one event into today's chain. Safe from any thread. The line and the
// anchor naming it land together or not at all: a seal that fails (a full
// disk) leaves the day as it was, still verifying, and may simply be retried.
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
