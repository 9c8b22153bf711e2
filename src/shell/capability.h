#pragma once
// Which of the window shell's own commands ("plugin:<plugin>|<command>") the
// interface may call. The program's own commands are not governed by it.
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace zv::shell {

struct Capability {
  std::string identifier;
  std::vector<std::string> windows;
  bool local_only = true;
  // Resolved (plugin, command) pairs, e.g. ("core:window", "close").
  std::set<std::pair<std::string, std::string>> allowed;
};

// Resolves a capability file against the shell's permission manifests.
// Unknown permission identifiers or commands are configuration faults.
Result<Capability> resolve_capability(std::string_view capability_json, std::string_view permissions_json);

struct PluginCommand {
  std::string plugin;   // "core:window", "dialog", ...
  std::string command;  // "close"
};

// Splits "plugin:window|close" into ("core:window", "close") and
// "plugin:dialog|save" into ("dialog", "save"); core plugins are named
// without their "core:" prefix in invoke names.
Result<PluginCommand> parse_plugin_invoke(std::string_view name);

// The name the page calls a plugin's command by: ("core:window", "close")
// gives "plugin:window|close", ("dialog", "save") "plugin:dialog|save".
std::string plugin_call_name(std::string_view plugin, std::string_view command);

// Whether a call of `name` from the page of `window` may proceed. `local`
// says that the call came from the app's own pages (never a remote URL).
// Fails with the text the page receives, which quotes at most the start of a
// long name.
Status check_plugin_command(const Capability& capability, std::string_view name, std::string_view window, bool local);

}  // namespace zv::shell
