#pragma once
// Where every vault and interaction-log file lives (today's in `hot`, past
// days in `cold/YYYY/MM`), the date listings, and the two start-up steps
// that keep that layout: the legacy migration and the daily rollover.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_handle.h"
#include "base/result.h"

namespace zv::state::vault_rollover {

namespace fs = std::filesystem;

// The four dated kinds: prefix + day key + suffix.
struct DatedKind {
  std::string_view prefix;
  std::string_view suffix;
};
inline constexpr DatedKind kAuditChain{"audit-chain-", ".jsonl"};
inline constexpr DatedKind kAnchor{"audit-anchor-", ".bin"};
inline constexpr DatedKind kMeta{"audit-meta-", ".jsonl"};
inline constexpr DatedKind kInteraction{"interaction-log-", ".jsonl"};

std::string dated_name(DatedKind kind, std::string_view key);

// vault below the data directory, or "Failed to resolve app data dir: {}".
Result<fs::path> vault_root(AppHandle& app);

// hot/<kind name> for today's key. They create nothing.
Result<fs::path> today_audit_path(AppHandle& app);
Result<fs::path> today_anchor_path(AppHandle& app);
Result<fs::path> today_interaction_path(AppHandle& app);

// cold/YYYY/MM below the vault root, or "Invalid date for cold path: {}".
Result<fs::path> cold_dir_for_date(const fs::path& vault_root, std::string_view date);

// Today's key reads the hot file. Any other key must be valid and reads its
// cold file; while that is missing and the hot directory still holds the
// day (the app ran across UTC midnight, the rollover has not run yet), the
// hot file is answered instead so that the day never reads as empty.
Result<fs::path> path_for_date(AppHandle& app, DatedKind kind, std::string_view date);
Result<fs::path> audit_path_for_date(AppHandle& app, std::string_view date);
Result<fs::path> interaction_path_for_date(AppHandle& app, std::string_view date);

// The day key between `prefix` and `suffix` of a file name, when valid.
std::optional<std::string> extract_date_with_affixes(std::string_view name, std::string_view prefix,
                                                     std::string_view suffix);

// Every day with a file prefix + key + ".jsonl" in hot or two levels below
// cold, once each, ascending.
Result<std::vector<std::string>> list_dates_for_prefix(AppHandle& app, std::string_view prefix);

// The day of the first "timestampMs": value in a JSON line.
std::optional<std::string> extract_date_from_jsonl(std::string_view line);

// Renames path to path + ".migrated" (never over an existing file: a clash
// keeps both and is reported), or "Failed to rename to .migrated: {}".
Status rename_to_migrated(const fs::path& path);

// Writes dir/README.txt when it does not exist; failures are ignored.
void write_readme_if_absent(const fs::path& dir, std::string_view text);

inline constexpr std::string_view kHotReadme =
    "Zarn Vantor -- Active Vault (HOT)\n"
    "===================================\n"
    "Today's active audit and interaction logs live here.\n"
    "Do NOT edit these files. Any modification breaks the cryptographic chain.\n"
    "Files roll over to cold/YYYY/MM/ at the next application launch after UTC midnight.\n"
    "Use 'Reveal in Explorer' inside the application to open this folder safely.\n"
    "Use 'Export Audit PDF' inside the application to generate a signed audit trail.\n";

inline constexpr std::string_view kColdReadme =
    "Zarn Vantor -- Cold Vault Archive\n"
    "===================================\n"
    "Sealed historical audit and interaction logs, organised by year and month.\n"
    "Do NOT edit these files. Each daily file is an independently verifiable chain segment.\n"
    "Use the Archive tab in the Audit Vault viewer to browse and export historical records.\n";

// The vault folder for the file manager, created when nothing is there;
// "Failed to resolve app data directory: {}" or
// "Failed to create vault directory: {}".
Result<fs::path> ensure_vault_folder(AppHandle& app);

// Splits the single-file chain and interaction log of the earlier layout
// into dated files and gives the old files the ".migrated" suffix. Every
// non-blank line is carried, trimmed, and a line past what its writers write
// byte for byte, unread (to today's file, as a line without a day); streamed,
// so neither the old file nor a line of it is held.
Status migrate_legacy_vaults(AppHandle& app);

// Moves past days' dated files from hot into cold/YYYY/MM once per UTC day.
Status rollover_vaults_if_needed(AppHandle& app);

}  // namespace zv::state::vault_rollover
