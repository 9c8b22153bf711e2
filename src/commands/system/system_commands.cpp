#include "commands/register.h"
#include "commands/dispatcher.h"
#include "base/process.h"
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

// A link is handed to the desktop opener only when it is https and holds no
// control characters (which the opener or the browser could misread).
bool is_openable_https(const std::string& url) {
  if (url.size() < 8 || url.compare(0, 8, "https://") != 0) return false;
  for (unsigned char c : url) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

CmdResult open_url_in_browser(CommandContext& ctx) {
  auto url = ctx.args.string("url");
  if (!url) return std::unexpected(url.error());
  if (!is_openable_https(*url)) return fail_json("only_https_urls_allowed");
  auto started = process::spawn_detached({"xdg-open", *url});
  if (!started) return fail_json("open_url_linux:" + started.error());
  return Json(nullptr);
}

}  // namespace

void register_shell_commands(Dispatcher& d) {
  d.bind_sync("get_shell_status", [](CommandContext&) -> CmdResult { return shell_status(); });
  d.bind_sync("get_system_vitals", [](CommandContext&) -> CmdResult { return services::system_vitals::read(); });
  d.bind_sync("open_url_in_browser", open_url_in_browser);
}

}  // namespace zv::commands
