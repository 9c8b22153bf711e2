#include "services/vault_export/month_gather.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>

#include "base/crypto.h"
#include "base/fs_util.h"
#include "base/line_stream.h"
#include "base/utf8.h"
#include "state/audit_json.h"
#include "state/audit_vault.h"
#include "state/interaction_log.h"
#include "state/vault_records.h"
#include "state/vault_rollover.h"

namespace zv::services::vault_export {

namespace rollover = state::vault_rollover;

namespace {

bool path_exists(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

}  // namespace

Result<std::vector<std::string>> month_dates(AppHandle& app, std::string_view file_prefix, std::string_view key) {
  auto dates = rollover::list_dates_for_prefix(app, file_prefix);
  if (!dates) return dates;
  const std::string prefix = std::string(key) + "-";
  std::vector<std::string> out;
  for (auto& d : *dates) {
    if (d.starts_with(prefix)) out.push_back(std::move(d));
  }
  std::sort(out.begin(), out.end());
  return out;
}

er::DayChainStatus check_day_chain(const std::vector<er::AuditEntry>& lines, const std::optional<std::string>& anchor) {
  if (lines.empty() || !anchor) return er::DayChainStatus::Unanchored;
  std::string expected(state::audit_vault::kEmptyChainHash);
  for (const auto& e : lines) {
    if (e.previous_hash != expected || state::audit_vault::seal_hash_of(e) != e.seal_hash)
      return er::DayChainStatus::ChainTampered;
    expected = e.seal_hash;
  }
  return expected == *anchor ? er::DayChainStatus::Verified : er::DayChainStatus::ChainTampered;
}

Result<AuditMonth> gather_audit_days(AppHandle& app, const std::vector<std::string>& dates) {
  AuditMonth month;
  crypto::Sha256 digest;
  for (const auto& date : dates) {
    ZV_TRY(path, rollover::audit_path_for_date(app, date));
    if (!path_exists(path)) continue;
    // Streamed: the day's bytes as stored go into the document's digest as
    // they are read, and its entries are read from the same lines. A line
    // past what a seal holds is passed over unheld, as a line that does not
    // parse, and so is left out of the day's entries.
    std::vector<er::AuditEntry> lines;
    auto read = fsx::for_each_line(path, state::audit_vault::kSealLine,
                                   {.line = [&](std::string_view raw) {
                                      std::string_view line = utf8::trim_whitespace(raw);
                                      if (line.empty()) return;
                                      if (auto e = state::vault_records::parse_chain_line(line))
                                        lines.push_back(std::move(*e));
                                    },
                                    .bytes = [&](std::string_view bytes) { digest.update(bytes); }});
    if (!read) return fail("Failed to read audit chain for " + date + ": " + read.error());

    std::optional<std::string> anchor;
    ZV_TRY(anchor_path, rollover::path_for_date(app, rollover::kAnchor, date));
    if (path_exists(anchor_path)) {
      auto raw = fsx::read_file(anchor_path);
      // An anchor that cannot be read stands for the empty chain.
      anchor = raw && utf8::is_valid(*raw) ? std::string(utf8::trim_whitespace(*raw))
                                                      : std::string(state::audit_vault::kEmptyChainHash);
    }
    er::DayBatch day{date, {}, check_day_chain(lines, anchor)};
    if (day.status != er::DayChainStatus::Verified) month.all_verified = false;

    std::stable_sort(lines.begin(), lines.end(),
                     [](const er::AuditEntry& a, const er::AuditEntry& b) { return a.timestamp_ms < b.timestamp_ms; });
    day.entries = std::move(lines);
    month.total_entries += day.entries.size();
    month.days.push_back(std::move(day));
  }
  month.jsonl_sha256 = digest.finish_hex();
  return month;
}

Result<InteractionMonth> gather_interaction_days(AppHandle& app, const std::vector<std::string>& dates) {
  InteractionMonth month;
  for (const auto& date : dates) {
    ZV_TRY(rows, state::interaction_log::read_tail_for_date(app, date, state::interaction_log::kMaxRowsPerRead,
                                                           std::nullopt));
    // The tail leaves out rows without a time the readers find; the document
    // lists them after the day's dated rows rather than drop them.
    ZV_TRY(undated,
           state::interaction_log::undated_rows_for_date(app, date, state::interaction_log::kMaxRowsPerRead));
    if (rows.empty() && undated.empty()) continue;
    // The read answers the newest rows first; the document lists each day
    // oldest first, as its heading says.
    std::reverse(rows.begin(), rows.end());
    std::move(undated.begin(), undated.end(), std::back_inserter(rows));
    month.total_rows += rows.size();
    month.sections.push_back(er::InteractionDaySection{date, std::move(rows)});
  }
  return month;
}

Result<std::string> today_audit_chain_sha256(AppHandle& app) {
  ZV_TRY(chain, rollover::today_audit_path(app));
  crypto::Sha256 digest;
  std::error_code ec;
  if (!std::filesystem::exists(chain, ec)) return digest.finish_hex();
  // As stored, a piece at a time: a day is never held whole, nor a line of it.
  auto opened = fsx::open_line_file(chain, O_RDONLY);
  if (!opened) return fail("Failed to read audit chain: " + opened.error());
  auto read = fsx::for_each_read(*opened, [&](std::string_view piece) -> Status {
    digest.update(piece);
    return {};
  });
  ::close(*opened);
  if (!read) return fail("Failed to read audit chain: " + read.error());
  return digest.finish_hex();
}

}  // namespace zv::services::vault_export
