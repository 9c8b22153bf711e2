#pragma once
// Reading the vault for its exports: one month's audit days with each day's
// chain checked anew against its anchor, one month's interaction days, and
// the digest of today's audit chain as written.
#include <string>
#include <string_view>
#include <vector>

#include "base/app_handle.h"
#include "base/result.h"
#include "services/export_renderer/types.h"

namespace zv::services::vault_export {

namespace er = export_renderer;

// The month's dates of one file kind ("audit-chain-", "interaction-log-"),
// ascending.
Result<std::vector<std::string>> month_dates(AppHandle& app, std::string_view file_prefix, std::string_view key);

struct AuditMonth {
  std::vector<er::DayBatch> days;
  std::string jsonl_sha256;  // of the day files' bytes as read, one after another
  uint64_t total_entries = 0;
  bool all_verified = true;
};

// Days without a file are left out. Each day file is streamed, never held
// whole: its lines that do not parse, and a line past what a seal holds
// (passed over unheld), are left out of its entries, and its bytes, all of
// them, go into the digest. Errors: the path texts of the vault, "Failed to
// read audit chain for {date}: {}".
Result<AuditMonth> gather_audit_days(AppHandle& app, const std::vector<std::string>& dates);

// The day's status: verified when every line links to the one before it
// (from the empty-chain hash), every seal recomputes and the last seal is
// the anchor's text; unanchored without lines or without an anchor.
er::DayChainStatus check_day_chain(const std::vector<er::AuditEntry>& lines_in_file_order,
                                   const std::optional<std::string>& anchor_text);

struct InteractionMonth {
  std::vector<er::InteractionDaySection> sections;
  uint64_t total_rows = 0;
};

// Each day's newest rows (at most 5000), shown oldest first, then the rows
// without a time the readers find (at most 5000); days without rows are left
// out.
Result<InteractionMonth> gather_interaction_days(AppHandle& app, const std::vector<std::string>& dates);

// The SHA-256 of today's audit chain file as written (of no bytes when there
// is none yet), read a piece at a time. Errors: "Failed to read audit chain:
// {}".
Result<std::string> today_audit_chain_sha256(AppHandle& app);

}  // namespace zv::services::vault_export
