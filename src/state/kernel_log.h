#pragma once
// The markdown kernel log that mirrors every seal for people to read; the
// chain stays the record, this file is never read back.
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "base/app_handle.h"
#include "base/result.h"
#include "state/audit_vault.h"

namespace zv::state::kernel_log {

inline constexpr std::string_view kHeader =
    "# Zarn Vantor Kernel Log\n"
    "\n"
    "This markdown log is a developer-readable mirror of audit vault seals. The audit vault remains the source of "
    "truth.\n"
    "\n"
    "Do not store raw passwords, Auth IDs, API keys, tokens, SSH keys, or secrets here.\n";

// logs/kernel-log.md, or "Failed to resolve app data directory: {}".
Result<std::filesystem::path> kernel_log_path(AppHandle& app);

// Makes sure the file exists and starts with the header (created whole, and
// never over a file another thread created first).
Status ensure_kernel_log(const std::filesystem::path& path);

// Creates logs/kernel-log.md with its header when missing; answers the path
// and whether it was created.
Result<std::pair<std::filesystem::path, bool>> ensure(AppHandle& app);

// The section one seal appends.
std::string entry_text(const audit_vault::AuditEntry& entry);

// Appends one seal's section.
Status append_audit_seal(AppHandle& app, const audit_vault::AuditEntry& entry);

// Notes that start-up rolled today's anchor forward from `from` to `to`
// after a seal was interrupted between its line and its anchor.
inline constexpr std::string_view kAnchorCaughtUp = "anchor caught up after an interrupted seal";
Status append_anchor_catch_up(AppHandle& app, std::string_view from, std::string_view to);

}  // namespace zv::state::kernel_log
