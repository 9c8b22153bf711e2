// Stand-ins for two services owned by other modules, so the privacy commands
// link before those modules land. Both are weak: the owners' definitions
// replace them as soon as they are linked in.
#include <filesystem>

#include "lib/fs_util.h"
#include "state/audit_meta.h"
#include "state/local_profile.h"

namespace zv::state::local_profile {

__attribute__((weak)) Result<std::string> read_credential(AppHandle& app) {
  auto dir = app.app_data_dir();
  if (!dir) return fail("Failed to resolve app data directory: " + dir.error());
  auto text = fsx::read_file(*dir / "security" / "local-profile-credential.txt");
  if (!text) return fail("No local profile credential exists.");
  const char* ws = " \t\r\n\f\v";
  size_t b = text->find_first_not_of(ws);
  if (b == std::string::npos) return std::string();
  size_t e = text->find_last_not_of(ws);
  return text->substr(b, e - b + 1);
}

}  // namespace zv::state::local_profile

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
