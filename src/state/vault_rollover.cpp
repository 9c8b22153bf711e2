#include "state/vault_rollover.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <map>

#include "base/fs_util.h"
#include "base/line_stream.h"
#include "base/log_line.h"
#include "base/quoted.h"
#include "base/utf8.h"
#include "state/audit_chain.h"
#include "state/audit_json.h"
#include "state/interaction_log.h"
#include "state/vault_chrono.h"
#include "state/vault_files.h"

namespace zv::state::vault_rollover {

namespace {

bool exists_any(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

bool is_dir(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Entry names of a directory (without "." and ".."), or the OS error text.
Result<std::vector<std::string>> entry_names(const fs::path& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return fail(fsx::os_error(errno));
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    names.emplace_back(n);
  }
  ::closedir(d);
  return names;
}

Result<fs::path> today_path(AppHandle& app, DatedKind kind) {
  ZV_TRY(root, vault_root(app));
  return root / "hot" / dated_name(kind, vault_chrono::today_utc());
}

// Writes a file that must not replace one already there. An identical file
// is what an earlier, interrupted run left and counts as written; any other
// file stays and the newcomer takes a conflict name.
Status place_new(const fs::path& target, const vault_files::Fill& fill) {
  ZV_TRY(placed, vault_files::place_new_file(target, fill));
  if (placed != target)
    write_log_line("[vault_rollover] name clash: " + target.string() + " already exists; kept it and wrote " +
                   placed.string());
  return {};
}

// Moves a file without replacing the target; a clash keeps both.
int move_keeping_both(const fs::path& from, const fs::path& to) {
  int rc = vault_files::move_no_replace(from, to);
  if (rc != EEXIST) return rc;
  fs::path other = vault_files::conflict_name(to);
  rc = vault_files::move_no_replace(from, other);
  if (rc == 0)
    write_log_line("[vault_rollover] name clash: " + to.string() + " already exists; kept it and moved " +
                        from.string() + " to " + other.string());
  return rc;
}

// A run of a legacy file's bytes that goes into one day's file: whole lines,
// each with its line feed, or one line that is given its line feed.
struct Span {
  uint64_t at = 0, bytes = 0;
  bool add_line_feed = false;
};
using DaySpans = std::map<std::string, std::vector<Span>>;

// The legacy file's non-blank lines by day, streamed, as runs of its bytes,
// so that neither the file nor a line of it is held. A line's day is the one
// its first "timestampMs" names, today for a line without; it goes into its
// day's file trimmed, as it reads. A line past what its writers write is not
// read beyond what tells it runs past: it has no day the migration finds and
// goes with today's lines as stored, byte for byte.
Result<DaySpans> day_spans(const fs::path& legacy, const fsx::LineBound& bound, const std::string& today) {
  DaySpans days;
  uint64_t next = 0;  // where the next line begins
  uint64_t read = 0;  // how many bytes were read: a line handed on before them has its line feed
  // Adds the line of `bytes` at `at` (the line at `next` read as far as
  // `end`); a line that follows the day's last one directly lengthens its run.
  auto add = [&](const std::string& day, uint64_t at, uint64_t bytes, uint64_t end) {
    const bool whole = at == next && end == next + bytes && end < read;
    const Span line{at, bytes + (whole ? 1 : 0), !whole};
    auto& spans = days[day];
    if (!spans.empty() && !spans.back().add_line_feed && spans.back().at + spans.back().bytes == line.at) {
      spans.back().bytes += line.bytes;
      spans.back().add_line_feed = line.add_line_feed;
    } else {
      spans.push_back(line);
    }
  };
  ZV_TRY(fsx::for_each_line(legacy, bound,
                            {.line = [&](std::string_view raw) {
                               const std::string_view line = utf8::trim_whitespace(raw);
                               if (!line.empty()) {
                                 const uint64_t at = next + static_cast<uint64_t>(line.data() - raw.data());
                                 add(extract_date_from_jsonl(line).value_or(today), at, line.size(), next + raw.size());
                               }
                               next += raw.size() + 1;
                             },
                             .past_bound = [&](uint64_t, uint64_t bytes) {
                               add(today, next, bytes, next + bytes);
                               next += bytes + 1;
                             },
                             .bytes = [&](std::string_view bytes) { read += bytes.size(); }}));
  return days;
}

// The spans of the legacy file written to `to`, a piece at a time.
Status copy_spans(const fs::path& legacy, const std::vector<Span>& spans, int to) {
  ZV_TRY(from, fsx::open_line_file(legacy, O_RDONLY));
  Status out;
  for (const Span& span : spans) {
    out = fsx::for_each_piece(from, span.at, span.bytes, [to](std::string_view piece) -> Result<bool> {
      ZV_TRY(fsx::write_all(to, piece));
      return true;
    });
    if (out && span.add_line_feed) out = fsx::write_all(to, "\n");
    if (!out) break;
  }
  ::close(from);
  return out;
}

// Splits a legacy file into days and writes one dated file per day.
Status write_day_groups(AppHandle& app, const fs::path& root, const fs::path& legacy, const fsx::LineBound& bound,
                        DatedKind kind, const std::string& today, std::string_view read_error,
                        std::string_view write_error) {
  auto days = day_spans(legacy, bound, today);
  if (!days) return fail(std::string(read_error) + days.error());
  for (const auto& [date, spans] : *days) {
    fs::path dir = root / "hot";
    if (date != today) {
      ZV_TRY(cold, cold_dir_for_date(root, date));
      if (auto st = vault_files::create_vault_dirs(app, cold); !st) return fail("Failed to create cold dir: " + st.error());
      dir = cold;
    }
    const auto fill = [&legacy, &spans](int fd) { return copy_spans(legacy, spans, fd); };
    if (auto st = place_new(dir / dated_name(kind, date), fill); !st) return fail(std::string(write_error) + st.error());
  }
  return {};
}

}  // namespace

std::string dated_name(DatedKind kind, std::string_view key) {
  std::string s;
  s.reserve(kind.prefix.size() + key.size() + kind.suffix.size());
  s.append(kind.prefix).append(key).append(kind.suffix);
  return s;
}

Result<fs::path> vault_root(AppHandle& app) {
  auto dir = app.app_data_dir();
  if (!dir) return fail("Failed to resolve app data dir: " + dir.error());
  return *dir / "vault";
}

Result<fs::path> today_audit_path(AppHandle& app) { return today_path(app, kAuditChain); }
Result<fs::path> today_anchor_path(AppHandle& app) { return today_path(app, kAnchor); }
Result<fs::path> today_interaction_path(AppHandle& app) { return today_path(app, kInteraction); }

Result<fs::path> cold_dir_for_date(const fs::path& root, std::string_view date) {
  auto d = vault_chrono::parse_date(date);
  if (!d) return fail("Invalid date for cold path: " + quoted_part(date));
  char year[16], month[8];
  std::snprintf(year, sizeof year, "%04d", d->year);
  std::snprintf(month, sizeof month, "%02u", d->month);
  return root / "cold" / year / month;
}

Result<fs::path> path_for_date(AppHandle& app, DatedKind kind, std::string_view date) {
  ZV_TRY(root, vault_root(app));
  std::string name = dated_name(kind, date);
  if (date == vault_chrono::today_utc()) return root / "hot" / name;
  ZV_TRY(cold, cold_dir_for_date(root, date));
  fs::path cold_file = cold / name;
  if (!exists_any(cold_file)) {
    fs::path hot_file = root / "hot" / name;
    if (exists_any(hot_file)) return hot_file;
  }
  return cold_file;
}

Result<fs::path> audit_path_for_date(AppHandle& app, std::string_view date) {
  return path_for_date(app, kAuditChain, date);
}

Result<fs::path> interaction_path_for_date(AppHandle& app, std::string_view date) {
  return path_for_date(app, kInteraction, date);
}

std::optional<std::string> extract_date_with_affixes(std::string_view name, std::string_view prefix,
                                                     std::string_view suffix) {
  if (name.size() < prefix.size() + suffix.size()) return std::nullopt;
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return std::nullopt;
  std::string_view middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  if (!vault_chrono::parse_date(middle)) return std::nullopt;
  return std::string(middle);
}

Result<std::vector<std::string>> list_dates_for_prefix(AppHandle& app, std::string_view prefix) {
  ZV_TRY(root, vault_root(app));
  std::vector<std::string> dates;
  auto consider = [&](std::string_view name) {
    auto key = extract_date_with_affixes(name, prefix, ".jsonl");
    if (key && std::find(dates.begin(), dates.end(), *key) == dates.end()) dates.push_back(std::move(*key));
  };
  fs::path hot = root / "hot";
  if (exists_any(hot)) {
    ZV_TRY(names, entry_names(hot));
    for (const auto& n : names) consider(n);
  }
  fs::path cold = root / "cold";
  if (exists_any(cold)) {
    if (auto years = entry_names(cold)) {
      for (const auto& y : *years) {
        if (!is_dir(cold / y)) continue;
        auto months = entry_names(cold / y);
        if (!months) continue;
        for (const auto& m : *months) {
          if (!is_dir(cold / y / m)) continue;
          auto files = entry_names(cold / y / m);
          if (!files) continue;
          for (const auto& f : *files) consider(f);
        }
      }
    }
  }
  std::stable_sort(dates.begin(), dates.end());
  return dates;
}

std::optional<std::string> extract_date_from_jsonl(std::string_view line) {
  auto ms = interaction_log::extract_timestamp_ms(line);
  if (!ms) return std::nullopt;
  return vault_chrono::day_key_from_ms(*ms);
}

Status rename_to_migrated(const fs::path& path) {
  fs::path target = path;
  target += ".migrated";
  if (int rc = move_keeping_both(path, target); rc != 0) return fail("Failed to rename to .migrated: " + fsx::os_error(rc));
  return {};
}

void write_readme_if_absent(const fs::path& dir, std::string_view text) {
  fs::path file = dir / "README.txt";
  if (exists_any(file)) return;
  if (!fsx::create_dirs(dir)) return;
  (void)vault_files::create_new_file(file, text);
}

Result<fs::path> ensure_vault_folder(AppHandle& app) {
  auto dir = app.app_data_dir();
  if (!dir) return fail("Failed to resolve app data directory: " + dir.error());
  fs::path vault = *dir / "vault";
  if (!exists_any(vault)) {
    if (auto st = vault_files::create_vault_dirs(app, vault); !st)
      return fail("Failed to create vault directory: " + st.error());
  }
  return vault;
}

Status migrate_legacy_vaults(AppHandle& app) {
  ZV_TRY(root, vault_root(app));
  const fs::path chain = root / "audit-chain.jsonl";
  const fs::path anchor = root / "audit-anchor.bin";
  const fs::path log = root / "interaction-log.jsonl";
  const bool have_chain = exists_any(chain);
  const bool have_log = exists_any(log);
  if (!have_chain && !have_log) return {};
  // Another process may be sealing into the same vault.
  audit_vault::ChainLock lock(app, false);

  const std::string today = vault_chrono::today_utc();
  const fs::path hot = root / "hot";
  if (auto st = vault_files::create_vault_dirs(app, hot); !st) return fail("Failed to create hot dir: " + st.error());

  if (have_chain) {
    if (auto st = write_day_groups(app, root, chain, audit_vault::kSealLine, kAuditChain, today,
                                   "Failed to read legacy audit chain: ", "Failed to write migrated audit file: ");
        !st)
      return st;
    if (exists_any(anchor)) {
      auto bytes = fsx::read_file(anchor);
      if (!bytes) return fail("Failed to copy audit anchor: " + bytes.error());
      const auto fill = [&bytes](int fd) { return fsx::write_all(fd, *bytes); };
      if (auto st = place_new(hot / dated_name(kAnchor, today), fill); !st)
        return fail("Failed to copy audit anchor: " + st.error());
      if (auto st = rename_to_migrated(anchor); !st) return st;
    }
    if (auto st = rename_to_migrated(chain); !st) return st;
  }

  if (have_log) {
    ZV_TRY(held, interaction_log::lock_day_files(app));
    if (auto st = write_day_groups(app, root, log, interaction_log::kRowLine, kInteraction, today,
                                   "Failed to read legacy interaction log: ",
                                   "Failed to write migrated interaction file: ");
        !st)
      return st;
    if (auto st = rename_to_migrated(log); !st) return st;
  }

  write_readme_if_absent(hot, kHotReadme);
  write_readme_if_absent(root / "cold", kColdReadme);
  return {};
}

Status rollover_vaults_if_needed(AppHandle& app) {
  audit_vault::ChainLock lock(app, false);
  const std::string today = vault_chrono::today_utc();
  if (auto state = vault_chrono::read(app); state && state->last_seen_date == today) return vault_chrono::write_today(app);

  ZV_TRY(root, vault_root(app));
  const fs::path hot = root / "hot";
  if (!exists_any(hot)) {
    if (auto st = vault_files::create_vault_dirs(app, hot); !st) return fail("Failed to create hot dir: " + st.error());
    write_readme_if_absent(hot, kHotReadme);
    return vault_chrono::write_today(app);
  }

  // Another process may be appending to a day file or rewriting one.
  ZV_TRY(held, interaction_log::lock_day_files(app));
  auto names = entry_names(hot);
  if (!names) return fail("Failed to read hot dir: " + names.error());
  for (const auto& name : *names) {
    std::optional<std::string> key;
    for (DatedKind kind : {kAuditChain, kAnchor, kMeta, kInteraction}) {
      key = extract_date_with_affixes(name, kind.prefix, kind.suffix);
      if (key) break;
    }
    if (!key || !(*key < today)) continue;
    ZV_TRY(cold, cold_dir_for_date(root, *key));
    if (auto st = vault_files::create_vault_dirs(app, cold); !st) return fail("Failed to create cold dir: " + st.error());
    if (int rc = move_keeping_both(hot / name, cold / name); rc != 0)
      return fail("Failed to move " + name + " to cold: " + fsx::os_error(rc));
  }

  write_readme_if_absent(root / "cold", kColdReadme);
  return vault_chrono::write_today(app);
}

}  // namespace zv::state::vault_rollover
