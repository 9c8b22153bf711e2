#pragma once
// Reading a chain file's entries for people: the whole day or a page of it,
// newest first, without checking the chain.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "base/result.h"
#include "state/audit_entry.h"

namespace zv::state::audit_vault {

// Every entry of the file that parses, newest first; equal times keep file
// order.
Result<std::vector<AuditEntry>> read_entries(const std::filesystem::path& file);

// Up to `limit` entries older than `before`, newest first; equal times keep
// file order.
Result<std::vector<AuditEntry>> read_page(const std::filesystem::path& file, size_t limit,
                                          std::optional<uint64_t> before);

}  // namespace zv::state::audit_vault
