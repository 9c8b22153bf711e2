/*
 * Decides which plugin commands a window's page may call. resolve_capability expands the
 * permissions of a capability, by way of the plugin manifests, into a flat set of (plugin,
 * command) pairs; check_plugin_command splits an invoke name and looks its pair up there. Both
 * sides must spell core plugins with "core:", which parse_plugin_invoke adds and plugin_call_name
 * takes off again. What isn't in the set is refused.
 */
#include "shell/capability.h"

#include <array>
#include <map>

#include "base/json.h"
#include "base/quoted.h"

namespace zv::shell {

namespace {

// Plugins that parse_plugin_invoke gives the "core:" prefix. One left out here would be looked up
// under its bare name and miss grants stored as "core:<name>".
constexpr std::array<std::string_view, 9> kCorePlugins = {"app",  "event", "window", "webview",  "menu",
                                                          "tray", "image", "path",   "resources"};

constexpr std::string_view kPluginPrefix = "plugin:";

// `commands` is what a permission may name, `defaults` what "<plugin>:default" grants.
// resolve_capability rejects a manifest whose defaults name something outside its commands.
struct Manifest {
  std::set<std::string> commands;
  std::vector<std::string> defaults;
};

// "set-size" -> "set_size"
std::string command_of_permission(std::string_view suffix) {
  std::string out(suffix);
  for (auto& c : out) {
    if (c == '-') c = '_';
  }
  return out;
}

// A missing key reaches this as JSON null, which is no array, so an absent list is a fault while
// an empty one is fine. `what` opens the error text.
Result<std::vector<std::string>> string_list(const Json& j, const char* what) {
  if (!j.is_array()) return fail(std::string(what) + " must be a list of texts");
  std::vector<std::string> out;
  for (const auto& v : j) {
    if (!v.is_string()) return fail(std::string(what) + " must be a list of texts");
    out.push_back(v.get<std::string>());
  }
  return out;
}

}  // namespace

// The first fault ends the resolution with an error, so a partly filled capability is never
// returned. Grants only add to a set: their order doesn't matter and duplicates collapse.
Result<Capability> resolve_capability(std::string_view capability_json, std::string_view permissions_json) {
  Json perms = parse_or_discarded(permissions_json);
  Json cap = parse_or_discarded(capability_json);
  if (perms.is_discarded() || !perms.is_object()) return fail("permission manifests are not a JSON object");
  if (cap.is_discarded() || !cap.is_object()) return fail("capability is not a JSON object");

  std::map<std::string, Manifest> manifests;
  if (!perms.contains("plugins") || !perms["plugins"].is_object()) return fail("permission manifests lack plugins");
  for (const auto& [plugin, m] : perms["plugins"].items()) {
    auto commands = string_list(m.value("commands", Json()), "commands");
    if (!commands) return fail(plugin + ": " + commands.error());
    auto defaults = string_list(m.value("default", Json()), "default");
    if (!defaults) return fail(plugin + ": " + defaults.error());
    Manifest man{{commands->begin(), commands->end()}, *defaults};
    for (const auto& d : man.defaults) {
      if (!man.commands.count(d)) return fail(plugin + ": default names unknown command " + d);
    }
    manifests.emplace(plugin, std::move(man));
  }
  ZV_TRY(core_default, string_list(perms.value("core", Json::object()).value("default", Json()), "core default"));

  Capability out;
  out.identifier = cap.value("identifier", "");
  ZV_TRY(windows, string_list(cap.value("windows", Json()), "windows"));
  out.windows = windows;
  // A capability that doesn't mention "local" gets the stricter setting.
  out.local_only = cap.value("local", true);
  ZV_TRY(permissions, string_list(cap.value("permissions", Json()), "permissions"));

  // Adds a plugin's default commands to `out.allowed`. The name is the manifest's key as it
  // stands, with any "core:" included.
  auto grant_default = [&](const std::string& plugin) -> Status {
    auto it = manifests.find(plugin);
    if (it == manifests.end()) return fail("unknown plugin " + plugin);
    for (const auto& c : it->second.defaults) out.allowed.emplace(plugin, c);
    return {};
  };

  for (const auto& p : permissions) {
    // Must come before the general split, which would read this as the default of a plugin called
    // "core".
    if (p == "core:default") {
      for (const auto& plugin : core_default) {
        ZV_TRY(grant_default(plugin));
      }
      continue;
    }
    // The last colon separates, since plugin names may hold one: "core:window:allow-set-size"
    // gives the plugin "core:window" and, further down, the command "set_size".
    auto colon = p.rfind(':');
    if (colon == std::string::npos) return fail("malformed permission " + p);
    std::string plugin = p.substr(0, colon);
    std::string_view rest = std::string_view(p).substr(colon + 1);
    if (rest == "default") {
      ZV_TRY(grant_default(plugin));
      continue;
    }
    if (!rest.starts_with("allow-")) return fail("unsupported permission " + p);
    auto it = manifests.find(plugin);
    if (it == manifests.end()) return fail("unknown plugin in permission " + p);
    std::string command = command_of_permission(rest.substr(6));
    if (!it->second.commands.count(command)) return fail("permission " + p + " names an unknown command");
    out.allowed.emplace(plugin, command);
  }
  return out;
}

Result<PluginCommand> parse_plugin_invoke(std::string_view name) {
  if (!name.starts_with(kPluginPrefix)) return fail("not a plugin command");
  auto body = name.substr(kPluginPrefix.size());
  auto bar = body.find('|');
  // Refuses a missing bar, an empty plugin ("|close") and an empty command ("window|").
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == body.size()) return fail("malformed plugin command");
  std::string plugin(body.substr(0, bar));
  // The prefixed form "plugin:core:window|close" is refused, so a core command has one accepted
  // spelling.
  if (plugin.find(':') != std::string::npos) return fail("malformed plugin command");
  std::string command(body.substr(bar + 1));
  for (auto core : kCorePlugins) {
    if (plugin == core) {
      plugin = "core:" + plugin;
      break;
    }
  }
  return PluginCommand{std::move(plugin), std::move(command)};
}

std::string plugin_call_name(std::string_view plugin, std::string_view command) {
  if (plugin.starts_with("core:")) plugin.remove_prefix(5);
  return std::string(kPluginPrefix) + std::string(plugin) + "|" + std::string(command);
}

Status check_plugin_command(const Capability& capability, std::string_view name, std::string_view window, bool local) {
  auto parsed = parse_plugin_invoke(name);
  if (!parsed) return fail(quoted_part(name) + " is not a valid plugin command");
  bool window_ok = false;
  for (const auto& w : capability.windows) window_ok = window_ok || w == window;
  bool origin_ok = local || !capability.local_only;
  // Window, origin and pair must all pass, and the pair must match exactly. The same text answers
  // whichever of them failed.
  if (!window_ok || !origin_ok || !capability.allowed.count({parsed->plugin, parsed->command})) {
    return fail(quoted_part(parsed->plugin + "." + parsed->command) + " not allowed by the capability of window " +
                std::string(window));
  }
  return {};
}

}  // namespace zv::shell
