// Stand-in for the meta-line service owned by the audit vault, so the privacy
// seal links before that module lands. It is weak: the owner's definition
// replaces it as soon as it is linked in.
#include <filesystem>

#include "lib/fs_util.h"
#include "state/audit_meta.h"
#include <ctime>

namespace zv::state::audit_meta {

__attribute__((weak)) Status append_meta(AppHandle& app, std::string_view seal_hash, std::string_view payload_json) {
  Json payload = parse_or_discarded(payload_json);
  if (payload.is_discarded()) return fail("audit_meta: parse payload json: invalid JSON");
  auto dir = app.app_data_dir();
  if (!dir) return fail("audit_meta: create dir: " + dir.error());
  auto hot = *dir / "vault" / "hot";
  if (auto st = fsx::create_dirs(hot); !st) return fail("audit_meta: create dir: " + st.error());
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char day[16];
  std::strftime(day, sizeof day, "%Y-%m-%d", &tm);
  Json line = Json::object();
  line["sealHash"] = std::string(seal_hash);
  line["payload"] = std::move(payload);
  if (auto st = fsx::append_line(hot / ("audit-meta-" + std::string(day) + ".jsonl"), dump_compact(line)); !st)
    return fail("audit_meta: write: " + st.error());
  return {};
}

}  // namespace zv::state::audit_meta
