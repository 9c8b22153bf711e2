#include "state/interaction_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <functional>

#include "base/fs_util.h"
#include "base/ids.h"
#include "base/json.h"
#include "base/json_lines.h"
#include "base/line_stream.h"
#include "base/line_tail.h"
#include "base/utf8.h"
#include "state/vault_chrono.h"
#include "state/vault_files.h"
#include "state/vault_rollover.h"
#include "state/vault_text.h"

namespace zv::state::interaction_log {

namespace fs = std::filesystem;

namespace {

std::string session_needle(std::string_view id) { return "\"sessionId\":\"" + std::string(id) + "\""; }

std::vector<std::string> newest_rows(std::string_view text, uint64_t limit, std::optional<uint64_t> before) {
  uint64_t cap = std::min<uint64_t>(std::max<uint64_t>(limit, 1), kMaxRowsPerRead);
  std::vector<std::pair<uint64_t, std::string_view>> dated;
  vault_text::for_each_nonblank_line(text, [&](std::string_view line) {
    if (auto t = extract_timestamp_ms(line)) dated.emplace_back(*t, line);
  });
  std::stable_sort(dated.begin(), dated.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::string> out;
  for (const auto& [t, line] : dated) {
    if (before && t >= *before) continue;
    if (out.size() >= cap) break;
    out.emplace_back(line);
  }
  return out;
}

// A day file's line as a session's deletion reads it: a non-blank line,
// trimmed, or where a line past what a row holds stands (it is never held);
// and whether it is one of the session's rows.
struct DayLine {
  std::string_view text;  // empty for a line passed over
  uint64_t at = 0, bytes = 0;
  bool of_session = false;
};

// Streams the day file's lines to `to`. A line past what a row holds reads
// as a row that does not parse: the session's when its bytes hold the
// session's id as such a row's would (row_of_session), searched a piece at a
// time. The first failure, the reading's or `to`'s, ends it.
Status for_each_day_line(const fs::path& file, std::string_view session_id,
                         const std::function<Status(const DayLine&)>& to) {
  const std::string needle = session_needle(session_id);
  Status st;
  ZV_TRY(fsx::for_each_line(file, kRowLine,
                            {.line = [&](std::string_view raw) {
                               std::string_view line = utf8::trim_whitespace(raw);
                               if (!line.empty()) st = to(DayLine{line, 0, 0, row_of_session(line, session_id)});
                             },
                             .past_bound = [&](uint64_t at, uint64_t bytes) {
                               auto held = fsx::span_holds(file, at, bytes, needle);
                               st = held ? to(DayLine{{}, at, bytes, *held}) : Status(fail(held.error()));
                             },
                             .enough = [&] { return !st; }}));
  return st;
}

// The day file's lines but the session's rows, written to `fd` as they are
// read: each line kept as it reads, trimmed, a line past what a row holds
// copied as stored, a piece at a time, each ended.
Status write_kept_rows(int fd, const fs::path& file, std::string_view session_id) {
  std::string out;
  auto flush = [&] {
    auto written = fsx::write_all(fd, out);
    out.clear();
    return written;
  };
  ZV_TRY(for_each_day_line(file, session_id, [&](const DayLine& l) -> Status {
    if (l.of_session) return {};
    if (!l.text.empty()) {
      out.append(l.text).push_back('\n');
      return out.size() < (1u << 20) ? Status() : flush();
    }
    ZV_TRY(flush());
    ZV_TRY(fsx::for_each_piece(file, l.at, l.bytes, [&](std::string_view piece) -> Result<bool> {
      ZV_TRY(fsx::write_all(fd, piece));
      return true;
    }));
    return fsx::write_all(fd, "\n");
  }));
  return flush();
}

// Rewrites one day file without the session's rows through a temporary
// sibling that replaces it in one rename; answers the rows removed. Every
// other line stays as stored, one that is not UTF-8 or past what a row holds
// too: a rewrite removes the session's rows and nothing else. The file is
// streamed, first to count the session's rows, then, when it holds any, into
// its copy, so a day is never held whole.
Result<uint64_t> remove_rows(const fs::path& file, std::string_view session_id, std::string_view read_error) {
  uint64_t removed = 0;
  auto counted = for_each_day_line(file, session_id, [&](const DayLine& l) -> Status {
    removed += l.of_session ? 1 : 0;
    return {};
  });
  if (!counted) return fail(std::string(read_error) + counted.error());
  if (removed == 0) return removed;
  if (!file.has_parent_path()) return fail("interaction log path has no parent");
  auto written = fsx::atomic_write_steps_with(file, [&](int fd) { return write_kept_rows(fd, file, session_id); });
  if (!written) {
    const auto& [step, text] = written.error();
    switch (step) {
      case fsx::WriteStep::Open: return fail("Failed to open temp file for delete-rewrite: " + text);
      case fsx::WriteStep::Write: return fail("Failed to write temp file: " + text);
      case fsx::WriteStep::Rename: return fail("Failed to atomic-rename temp file: " + text);
    }
  }
  return removed;
}

}  // namespace

Result<fsx::FileLock> lock_day_files(AppHandle& app) {
  ZV_TRY(root, vault_rollover::vault_root(app));
  auto lock = fsx::FileLock::acquire(root / kLockFileName);
  if (!lock) return fail("Failed to lock interaction log: " + lock.error());
  return lock;
}

Status readable_row(std::string_view row) {
  Json j = parse_or_discarded(row);
  if (!j.is_object())
    return fail("Interaction log line is not a JSON object, so no reader could read it back: " + not_json_object(row));
  auto t = j.find("timestampMs");
  if (t == j.end() || !t->is_number_unsigned())
    return fail("Interaction log line has no \"timestampMs\" in whole milliseconds; the readers leave undated rows out");
  if (extract_timestamp_ms(row) != t->get<uint64_t>())
    return fail("Interaction log line's time is not where the readers look: \"timestampMs\": and its digits, "
                "before any nested key of that name");
  return {};
}

bool row_of_session(std::string_view line, std::string_view session_id) {
  Json j = parse_or_discarded(line);
  if (j.is_discarded()) return line.find(session_needle(session_id)) != std::string_view::npos;
  if (!j.is_object()) return false;
  auto s = j.find("sessionId");
  return s != j.end() && s->is_string() && s->get_ref<const std::string&>() == session_id;
}

std::optional<uint64_t> extract_timestamp_ms(std::string_view line) {
  static constexpr std::string_view kKey = "\"timestampMs\":";
  size_t at = line.find(kKey);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = utf8::trim_leading_whitespace(line.substr(at + kKey.size()));
  size_t n = 0;
  while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') ++n;
  if (n == 0) return std::nullopt;
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(rest.data(), rest.data() + n, v);
  if (ec != std::errc()) return std::nullopt;
  return v;
}

Status safe_session_id(std::string_view id) { return ids::session_id(id); }

Status append(AppHandle& app, std::string_view row) {
  if (row.empty()) return fail("Interaction log line is empty");
  if (row.size() > kMaxRowBytes)
    return fail("Interaction log line exceeds " + std::to_string(kMaxRowBytes) + " byte cap (was " +
                std::to_string(row.size()) + " bytes)");
  if (row.find_first_of("\r\n") != std::string_view::npos)
    return fail("Interaction log line contains raw newline characters");
  ZV_TRY(readable_row(row));
  ZV_TRY(path, vault_rollover::today_interaction_path(app));
  if (auto st = vault_files::create_vault_dirs(app, path.parent_path()); !st)
    return fail("Failed to create vault directory: " + st.error());
  ZV_TRY(held, lock_day_files(app));
  auto log = fsx::AppendFile::open(path);
  if (!log) return fail("Failed to open interaction log: " + log.error());
  auto torn = fsx::torn_before(path, row.size());
  if (!torn) return fail("Failed to write interaction log: " + torn.error());
  // A torn last row is ended in the row's own write.
  if (auto st = log->write_line(*torn ? "\n" + std::string(row) : row); !st)
    return fail("Failed to write interaction log: " + st.error());
  return {};
}

Result<std::vector<std::string>> read_tail(AppHandle& app, uint64_t limit, std::optional<uint64_t> before) {
  ZV_TRY(path, vault_rollover::today_interaction_path(app));
  if (!vault_files::present(path)) return std::vector<std::string>{};
  auto text = fsx::read_text_lines(path, kRowLine);
  if (!text) return fail("Failed to read interaction log: " + text.error());
  return newest_rows(*text, limit, before);
}

Result<std::vector<std::string>> read_tail_for_date(AppHandle& app, std::string_view date, uint64_t limit,
                                                    std::optional<uint64_t> before) {
  ZV_TRY(path, vault_rollover::interaction_path_for_date(app, date));
  if (!vault_files::present(path)) return std::vector<std::string>{};
  auto text = fsx::read_text_lines(path, kRowLine);
  if (!text) return fail("Failed to read interaction log for date " + std::string(date) + ": " + text.error());
  return newest_rows(*text, limit, before);
}

Result<std::vector<std::string>> undated_rows_for_date(AppHandle& app, std::string_view date, uint64_t limit) {
  ZV_TRY(path, vault_rollover::interaction_path_for_date(app, date));
  std::vector<std::string> out;
  if (!vault_files::present(path)) return out;
  auto text = fsx::read_text_lines(path, kRowLine);
  if (!text) return fail("Failed to read interaction log for date " + std::string(date) + ": " + text.error());
  vault_text::for_each_nonblank_line(*text, [&](std::string_view line) {
    if (out.size() < limit && !extract_timestamp_ms(line)) out.emplace_back(line);
  });
  return out;
}

Result<std::vector<std::string>> read_session(AppHandle& app, std::string_view session_id,
                                              std::optional<uint64_t> limit) {
  ZV_TRY(safe_session_id(session_id));
  ZV_TRY(path, vault_rollover::today_interaction_path(app));
  if (!vault_files::present(path)) return std::vector<std::string>{};
  const uint64_t cap = limit && *limit < kMaxRowsPerRead ? *limit : kMaxRowsPerRead;

  std::vector<std::string> rows;
  // Streamed, so that a capped read stops early on a long day. A row that is
  // not UTF-8, or a line past what a row holds (passed over unheld), is left
  // out as a row that does not read. The cap is checked only after a row was
  // taken, so a limit of 0 still answers the first matching row.
  auto read = fsx::for_each_line(path, kRowLine,
                                 {.line = [&](std::string_view raw) {
                                    if (!fsx::decodable_line(raw)) return;
                                    std::string_view line = utf8::trim_whitespace(raw);
                                    if (!line.empty() && row_of_session(line, session_id)) rows.emplace_back(line);
                                  },
                                  .enough = [&] { return rows.size() >= cap; }});
  // The reading fails only where the file cannot be opened or read at all.
  if (!read) return fail("Failed to open interaction log: " + read.error());
  return rows;
}

Result<uint64_t> delete_session(AppHandle& app, std::string_view session_id) {
  ZV_TRY(safe_session_id(session_id));
  ZV_TRY(today, vault_rollover::today_interaction_path(app));
  ZV_TRY(root, vault_rollover::vault_root(app));
  if (!vault_files::present(root)) return uint64_t{0};
  // The files are listed and read under the lock, so no row appended, and no
  // file moved by another process's rollover, slips between read and rename.
  ZV_TRY(held, lock_day_files(app));

  // Today's file, then every other day's file wherever it lies: a deleted
  // session must not leave its prompts in an older day or the archive.
  std::vector<std::pair<fs::path, std::string>> files;  // path, read-error prefix
  files.emplace_back(today, "Failed to read interaction log: ");
  ZV_TRY(dates, vault_rollover::list_dates_for_prefix(app, vault_rollover::kInteraction.prefix));
  const std::string name_today = today.filename().string();
  for (const auto& date : dates) {
    std::string name = vault_rollover::dated_name(vault_rollover::kInteraction, date);
    std::string err = "Failed to read interaction log for date " + date + ": ";
    fs::path hot = root / "hot" / name;
    if (name != name_today && vault_files::present(hot)) files.emplace_back(hot, err);
    if (auto cold = vault_rollover::cold_dir_for_date(root, date); cold && vault_files::present(*cold / name))
      files.emplace_back(*cold / name, err);
  }

  uint64_t removed = 0;
  for (const auto& [file, read_error] : files) {
    if (!vault_files::present(file)) continue;
    ZV_TRY(n, remove_rows(file, session_id, read_error));
    removed += n;
  }
  return removed;
}

}  // namespace zv::state::interaction_log
