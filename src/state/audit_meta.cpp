/*
 * Stores each seal's payload as one JSON line in the hot folder's meta file for the current UTC
 * day, and reads a given day's lines back. Writing checks the payload and the finished line before
 * it opens the file, so a refused payload adds nothing to it. Reading is lenient: a line that does
 * not yield its fields is dropped and the rest are still returned.
 */
#include "state/audit_meta.h"

#include "base/fs_util.h"
#include "base/json_members.h"
#include "base/line_tail.h"
#include "state/vault_chrono.h"
#include "state/vault_files.h"
#include "state/vault_records.h"
#include "state/vault_rollover.h"
#include "state/vault_text.h"

namespace zv::state::audit_meta {

namespace fs = std::filesystem;

Status append_meta(AppHandle& app, std::string_view seal_hash, std::string_view payload_json) {
  ZV_TRY(root, vault_rollover::vault_root(app));
  fs::path file = root / "hot" / vault_rollover::dated_name(vault_rollover::kMeta, vault_chrono::today_utc());
  if (auto st = vault_files::create_vault_dirs(app, file.parent_path()); !st)
    return fail("audit_meta: create dir: " + st.error());
  // Depth is checked on the raw text, ahead of the parse that would have to follow the nesting.
  if (nested_too_deep(payload_json)) return fail("audit_meta: parse payload json: " + std::string(kTooDeepMessage));
  auto read = read_json(payload_json);
  if (!read.error.empty()) return fail("audit_meta: parse payload json: " + read.error);
  Json payload = std::move(read.value);
  Json entry = Json::object();
  entry["sealHash"] = std::string(seal_hash);
  entry["payload"] = std::move(payload);
  std::string line;
  try {
    line = entry.dump();
  } catch (const Json::exception& e) {
    return fail("audit_meta: serialize entry: " + std::string(e.what()));
  }
  // The reader passes over lines beyond this same bound, so a longer one would be written but
  // never read back.
  if (line.size() > kMaxMetaLineBytes)
    return fail("audit_meta: a line of " + std::to_string(line.size()) + " bytes, more than " +
                std::to_string(kMaxMetaLineBytes));
  auto meta = fsx::AppendFile::open(file);
  if (!meta) return fail("audit_meta: open file: " + meta.error());
  // A last line a killed writer left without end is ended in the line's own
  // write, so the line stands alone and is read back.
  auto torn = fsx::torn_before(file, line.size());
  if (!torn) return fail("audit_meta: write: " + torn.error());
  // The leading newline turns the fragment into a line of its own, which read_meta_for_date skips
  // if its fields cannot be read.
  if (auto st = meta->write_line(*torn ? "\n" + line : line); !st) return fail("audit_meta: write: " + st.error());
  return {};
}

Result<std::vector<Json>> read_meta_for_date(AppHandle& app, std::string_view date) {
  ZV_TRY(path, vault_rollover::path_for_date(app, vault_rollover::kMeta, date));
  if (!vault_files::present(path)) return std::vector<Json>{};
  auto text = fsx::read_text_lines(path, kMetaLine);
  if (!text) return fail("audit_meta: read " + std::string(date) + ": " + text.error());
  std::vector<Json> out;
  vault_text::for_each_nonblank_line(*text, [&](std::string_view line) {
    auto fields = vault_records::read_fields(line, {"sealHash", "payload"});
    // Values come in the order the names were asked for: 0 is sealHash, 1 is payload. Only the
    // hash's type is checked here.
    if (!fields || !(*fields)[0].is_string()) return;
    Json entry = Json::object();
    entry["sealHash"] = std::move((*fields)[0]);
    entry["payload"] = std::move((*fields)[1]);
    out.push_back(std::move(entry));
  });
  return out;
}

}  // namespace zv::state::audit_meta
