/*
 * Serves small commands about the program and its machine: a fixed status object, a reading of the
 * system vitals, and opening a URL in the browser. The first two take no arguments and leave the
 * context unused.
 */
#include "commands/register.h"
#include "commands/dispatcher.h"
#include "services/browser_link/browser_link.h"
#include "services/system_vitals/system_vitals.h"

namespace zv::commands {

namespace {

Json shell_status() {
  Json r = Json::object();
  r["phase"] = 3;
  r["local_first"] = true;
  r["feature_code_enabled"] = true;
  r["auth_boundary_enabled"] = true;
  r["ai_consent_version"] = "1.0";
  return r;
}

CmdResult open_url_in_browser(CommandContext& ctx) {
  auto url = ctx.args.string("url");
  // This error already has the command's error form and is passed on as it is; the one from open
  // goes through fail_json.
  if (!url) return std::unexpected(url.error());
  if (auto opened = services::browser_link::open(*url); !opened) return fail_json(opened.error());
  return Json(nullptr);
}

}  // namespace

void register_shell_commands(Dispatcher& d) {
  d.bind_sync("get_shell_status", [](CommandContext&) -> CmdResult { return shell_status(); });
  d.bind_sync("get_system_vitals", [](CommandContext&) -> CmdResult { return services::system_vitals::read(); });
  d.bind_sync("open_url_in_browser", open_url_in_browser);
}

}  // namespace zv::commands
