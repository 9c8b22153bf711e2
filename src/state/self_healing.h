#pragma once
// Self-healing of the data directory: creates what is missing (never
// rewrites what exists), removes the temporaries killed writers left,
// checks today's audit chain and leaves a recovery notice when it does not
// verify.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/app_handle.h"
#include "base/json.h"
#include "base/result.h"

namespace zv::state::self_healing {

inline constexpr std::string_view kVerificationWarning =
    "Audit vault verification failed. Structure was checked, but prior audit history remains tamper-evident.";
inline constexpr std::string_view kRecoveryNotice =
    "Zarn Vantor detected an audit vault verification mismatch. The app may continue, but prior audit history "
    "must be reviewed before being trusted.\n";

struct SelfHealingReport {
  bool repaired = false;
  bool audit_vault_clean = true;
  std::vector<std::string> warnings;
  std::vector<std::string> created;  // full paths, in order of creation
};

// {"repaired", "auditVaultClean", "warnings", "created"}
Json to_json(const SelfHealingReport& r);

// Creates the directory (and missing ancestors, private to the user) unless
// something exists at the path.
Status ensure_dir(const std::filesystem::path& path, SelfHealingReport& report);

// Creates the file unless something exists at the path: with `content` when
// `write_content` is set, else empty.
Status ensure_file(const std::filesystem::path& path, std::string_view content, bool write_content,
                   SelfHealingReport& report);

// Narrows the application's own data directory to 0700 when another tool or
// an older install left it open to the group or to others; answers the mode
// it had then, or nullopt when it needed nothing. Its parent is never
// touched; a missing directory is left alone. A data directory that is a
// symbolic link is narrowed at its target.
Result<std::optional<unsigned>> narrow_data_dir(AppHandle& app);

// Narrows what lies inside the data directory the same way: the user's
// folders and files that an older install or another tool left open to the
// group or to others lose those bits and keep the owner's (0755 becomes
// 0700, 0644 becomes 0600). Links inside are neither followed nor changed,
// and what belongs to another user is left alone. Answers how many were
// narrowed.
Result<size_t> narrow_data_contents(AppHandle& app);

inline constexpr const char* kDataDirTightenedEvent = "audit.lifecycle.data_dir_tightened";

// Seals that the data directory was narrowed from `old_mode` (medium risk,
// the payload "data_dir_mode:0777->0700" hashed).
Status seal_data_dir_tightened(AppHandle& app, unsigned old_mode);

// The audit vault's parts the run uses; `run` passes the real ones.
struct VaultChecks {
  std::function<Result<std::pair<std::filesystem::path, bool>>(AppHandle&)> ensure_kernel_log;
  std::function<Result<bool>(AppHandle&)> verify_chain;
  // Deletes what the privacy filter kept for chats that are gone (their
  // carried values and the maps their turns left) and answers how many;
  // none when unset.
  std::function<Result<size_t>(AppHandle&)> forget_gone_chats = {};
};

// One run; the first failure ends it with its error.
Result<SelfHealingReport> run_with(AppHandle& app, const VaultChecks& checks);

}  // namespace zv::state::self_healing
