#include "state/self_healing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iterator>

#include "base/fs_util.h"
#include "base/log_line.h"
#include "base/stale_temps.h"
#include "state/audit_vault.h"
#include "state/reze_zadado.h"

namespace zv::state::self_healing {

namespace fs = std::filesystem;

namespace {
// The data directory holds the vault, the credential and private chats.
constexpr unsigned kDirMode = 0700;

bool status_readable(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// The folders where the app's own writers may have left temporaries: not
// the web view's (WebKit's own) nor a corpus's documents (the user's files,
// whatever their names).
bool writes_temps_in(const fs::path& rel) {
  if (rel == "webview") return false;
  auto part = rel.begin();
  if (part == rel.end() || *part != "corpora" || ++part == rel.end() || ++part == rel.end()) return true;
  return !(*part == "docs" && std::next(part) == rel.end());
}

void record(SelfHealingReport& report, const fs::path& p) {
  report.repaired = true;
  report.created.push_back(p.string());
}
}  // namespace

Json to_json(const SelfHealingReport& r) {
  Json j = Json::object();
  j["repaired"] = r.repaired;
  j["auditVaultClean"] = r.audit_vault_clean;
  j["warnings"] = r.warnings;
  j["created"] = r.created;
  return j;
}

Status ensure_dir(const fs::path& path, SelfHealingReport& report) {
  if (status_readable(path)) return {};
  if (auto st = fsx::create_dirs(path, kDirMode); !st) {
    return fail("Failed to create directory " + path.string() + ": " + st.error());
  }
  record(report, path);
  return {};
}

Status ensure_file(const fs::path& path, std::string_view content, bool write_content, SelfHealingReport& report) {
  if (status_readable(path)) return {};
  if (path.has_parent_path()) {
    if (auto st = fsx::create_dirs(path.parent_path(), kDirMode); !st) {
      return fail("Failed to create directory " + path.parent_path().string() + ": " + st.error());
    }
  }
  if (write_content) {
    if (auto st = fsx::atomic_write(path, content); !st) {
      return fail("Failed to create file " + path.string() + ": " + st.error());
    }
  } else {
    if (auto made = fsx::AppendFile::open(path); !made)
      return fail("Failed to create file " + path.string() + ": " + made.error());
  }
  record(report, path);
  return {};
}

Result<std::optional<unsigned>> narrow_data_dir(AppHandle& app) {
  auto dir = app.app_data_dir();
  if (!dir) return fail("Failed to resolve app data directory: " + dir.error());
  // Followed when it is a link: the folder the records are in is the one
  // that must be private (a link's own mode means nothing).
  struct stat st {};
  if (::stat(dir->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::optional<unsigned>();
  const unsigned mode = st.st_mode & 07777;
  if ((mode & 077) == 0) return std::optional<unsigned>();
  if (::chmod(dir->c_str(), kDirMode) != 0)
    return fail("Failed to narrow " + dir->string() + " to its owner: " + fsx::os_error(errno));
  return std::optional<unsigned>(mode);
}

Result<size_t> narrow_data_contents(AppHandle& app) {
  auto dir = app.app_data_dir();
  if (!dir) return fail("Failed to resolve app data directory: " + dir.error());
  const uid_t self = ::geteuid();
  size_t narrowed = 0;
  std::error_code ec;
  // Links inside are not followed: what they lead to is not the data
  // folder's. Each folder is narrowed before the walk enters it, so nobody
  // else can change what is below it meanwhile.
  fs::recursive_directory_iterator it(*dir, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || st.st_uid != self) continue;
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;
    const unsigned mode = st.st_mode & 07777;
    if ((mode & 077) == 0) continue;
    // The owner's own bits stay (a program the user runs from here stays
    // runnable); the group's and others' go.
    if (::fchmodat(AT_FDCWD, p.c_str(), mode & ~077u, AT_SYMLINK_NOFOLLOW) != 0)
      return fail("Failed to narrow " + p.string() + " to its owner: " + fsx::os_error(errno));
    ++narrowed;
  }
  // A data folder that is not there yet has nothing in it to narrow.
  if (ec && ec != std::errc::no_such_file_or_directory)
    return fail("Failed to narrow " + dir->string() + " to its owner: " + ec.message());
  return narrowed;
}

Status seal_data_dir_tightened(AppHandle& app, unsigned old_mode) {
  char text[64];
  std::snprintf(text, sizeof text, "data_dir_mode:%04o->%04o", old_mode, kDirMode);
  audit_vault::AuditSealRequest request;
  request.event_type = kDataDirTightenedEvent;
  request.payload_hash = audit_vault::hash_text(text);
  request.risk_tier = "medium";
  request.approved = true;
  ZV_TRY(audit_vault::seal(app, std::move(request)));
  return {};
}

Result<SelfHealingReport> run_with(AppHandle& app, const VaultChecks& checks) {
  auto dir = app.app_data_dir();
  if (!dir) return fail("Failed to resolve app data directory: " + dir.error());
  const fs::path& d = *dir;
  SelfHealingReport report;
  ZV_TRY(ensure_dir(d, report));
  ZV_TRY(narrowed, narrow_data_dir(app));
  ZV_TRY(narrow_data_contents(app));
  fsx::remove_stale_temps_below(d, writes_temps_in);
  for (const fs::path& p : {d / "vault", d / "security", d / "logs", d / "recovery"}) {
    ZV_TRY(ensure_dir(p, report));
  }
  // Empty until the first save; the state loader reads an empty file as the
  // default state.
  ZV_TRY(ensure_file(d / reze_zadado::kStateFileName, "", false, report));

  // Values left behind are no harm to the run: a failure is told and the
  // next run tries again.
  if (checks.forget_gone_chats) {
    auto forgotten = checks.forget_gone_chats(app);
    if (!forgotten) write_log_line("[self_healing] carried values of gone chats: " + forgotten.error());
    else if (*forgotten > 0) report.repaired = true;
  }

  ZV_TRY(log, checks.ensure_kernel_log(app));
  if (log.second) record(report, log.first);

  // Sealed once the vault's folders are there; a chain that fails to verify
  // is reported below all the same.
  if (narrowed) {
    ZV_TRY(seal_data_dir_tightened(app, *narrowed));
  }

  ZV_TRY(clean, checks.verify_chain(app));
  report.audit_vault_clean = clean;
  if (!clean) {
    report.warnings.emplace_back(kVerificationWarning);
    auto notice = d / "recovery" / "audit-vault-review-required.txt";
    ZV_TRY(ensure_file(notice, kRecoveryNotice, true, report));
  }
  return report;
}

}  // namespace zv::state::self_healing
