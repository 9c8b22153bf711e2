/*
 * Renders audit seals and anchor catch-ups as markdown sections and appends them to one log file
 * in the app data directory. Both kinds of section are built as a whole string first, with the
 * values from outside passed through `plain`, and then go through `append_section`, which makes
 * sure the file and its header exist before it opens the file for appending.
 */
#include "state/kernel_log.h"

#include <cstdio>

#include "lib/fs_util.h"
#include "state/vault_chrono.h"
#include "state/vault_files.h"

namespace zv::state::kernel_log {

namespace fs = std::filesystem;

namespace {

// Control characters are written escaped, so a value holding line feeds
// cannot start a forged section of its own.
std::string plain(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char ch : value) {
    // Where char is signed, bytes from 0x80 up are negative and would count as control characters;
    // the cast lets UTF-8 text through unchanged.
    auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c != 0x7F) {
      out.push_back(ch);
      continue;
    }
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", c);
        out += buf;
      }
    }
  }
  return out;
}

}  // namespace

Result<fs::path> kernel_log_path(AppHandle& app) {
  auto dir = app.app_data_dir();
  if (!dir) return fail("Failed to resolve app data directory: " + dir.error());
  return *dir / "logs" / "kernel-log.md";
}

Status ensure_kernel_log(const fs::path& path) {
  if (path.has_parent_path()) {
    // The data directory above `logs` is private when this creates it.
    fs::path logs = path.parent_path();
    if (logs.has_parent_path()) {
      if (auto st = fsx::create_dirs(logs.parent_path(), 0700); !st)
        return fail("Failed to create kernel log directory: " + st.error());
    }
    if (auto st = fsx::create_dirs(logs); !st) return fail("Failed to create kernel log directory: " + st.error());
  }
  // This runs before each append, so a log that is already there has to count as success; only a
  // failure is looked at, not whether a file was made.
  auto created = vault_files::create_new_file(path, kHeader);
  if (!created) return fail("Failed to create kernel log: " + created.error());
  return {};
}

Result<std::pair<fs::path, bool>> ensure(AppHandle& app) {
  ZV_TRY(path, kernel_log_path(app));
  // Asked before the file is made: asked afterwards, it would find the file each time and the
  // answer would never say "created".
  bool existed = vault_files::present(path);
  ZV_TRY(ensure_kernel_log(path));
  return std::pair{path, !existed};
}

std::string entry_text(const audit_vault::AuditEntry& e) {
  std::string s;
  s.reserve(1024);
  // The leading line feed leaves a blank line after the header or the section before, so the
  // heading stands apart, as in `## 1700000000000 - audit.profile.created`.
  s += "\n## " + std::to_string(e.timestamp_ms) + " - " + plain(e.event_type) + "\n\n";
  s += "- risk_tier: `" + plain(e.risk_tier) + "`\n";
  s += std::string("- approved: `") + (e.approved ? "true" : "false") + "`\n";
  s += "- device_hash: `" + plain(e.device_hash) + "`\n";
  s += "- authenticator_hash: `" + plain(e.authenticator_hash) + "`\n";
  s += "- active_model_hash: `" + plain(e.active_model_hash) + "`\n";
  s += "- route_model_hash: `" + plain(e.route_model_hash) + "`\n";
  s += "- timestamp_hash: `" + plain(e.timestamp_hash) + "`\n";
  s += "- payload_hash: `" + plain(e.payload_hash) + "`\n";
  s += "- previous_hash: `" + plain(e.previous_hash) + "`\n";
  s += "- seal_hash: `" + plain(e.seal_hash) + "`\n";
  return s;
}

namespace {

Status append_section(AppHandle& app, const std::string& text) {
  ZV_TRY(path, kernel_log_path(app));
  if (auto st = ensure_kernel_log(path); !st) return st;
  // Not created here: a log removed since the line above stays a failure.
  auto log = fsx::AppendFile::open(path, 0600, /*create=*/false);
  if (!log) return fail("Failed to open kernel log: " + log.error());
  if (auto st = log->write_all(text); !st) return fail("Failed to append kernel log: " + st.error());
  return {};
}

}  // namespace

Status append_audit_seal(AppHandle& app, const audit_vault::AuditEntry& entry) {
  return append_section(app, entry_text(entry));
}

// The heading carries the time of this call, unlike a seal's section, which carries the time
// stored in its entry.
Status append_anchor_catch_up(AppHandle& app, std::string_view from, std::string_view to) {
  std::string s = "\n## " + std::to_string(vault_chrono::now_ms()) + " - " + std::string(kAnchorCaughtUp) + "\n\n";
  s += "- previous_anchor: `" + plain(from) + "`\n";
  s += "- seal_hash: `" + plain(to) + "`\n";
  return append_section(app, s);
}

}  // namespace zv::state::kernel_log
