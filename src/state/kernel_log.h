#pragma once
// The markdown kernel log that mirrors every seal.
#include <filesystem>
#include <utility>

#include "lib/app_handle.h"
#include "lib/result.h"
#include "state/audit_vault.h"

namespace zv::state::kernel_log {

// Creates logs/kernel-log.md with its header when missing; answers the path
// and whether it was created.
Result<std::pair<std::filesystem::path, bool>> ensure(AppHandle& app);

// Appends one seal's section.
Status append_audit_seal(AppHandle& app, const audit_vault::AuditEntry& entry);

}  // namespace zv::state::kernel_log
