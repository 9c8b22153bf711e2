/*
 * Reports the sidecar's model caches as JSON and deletes the one named by target, through the
 * files service and without a request to the sidecar.
 */
#include "commands/privacy_filter/sidecar.h"
#include "services/privacy_filter_sidecar/files.h"

namespace zv::commands::privacy_filter::sidecar {

namespace files = services::privacy_filter_sidecar;

CmdResult privacy_filter_sidecar_cache_status(CommandContext& ctx) {
  auto s = files::cache_status();
  Json j = Json::object();
  j["gliner"] = s.gliner;
  j["presidio"] = s.presidio;
  j["deberta"] = s.deberta;
  Json regional = Json::object();
  // The regional object is sent even when the map is empty.
  for (const auto& [code, cached] : s.regional) regional[code] = cached;
  j["regional"] = std::move(regional);
  return j;
}

CmdResult privacy_filter_delete_sidecar_cache(CommandContext& ctx) {
  ZV_TRY(target, ctx.args.string("target"));
  ZV_TRY(files::delete_cache(target));
  return Json(nullptr);
}

}  // namespace zv::commands::privacy_filter::sidecar
