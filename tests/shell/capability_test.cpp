/*
 * Checks which plugin commands a page may call. The capability and permission tables built into
 * the program are resolved into a set of plugin and command pairs, and every call is then looked
 * up in that set together with its window label and whether the page is local. The tests pin the
 * size and make-up of the set, try names on both sides of the line, and feed in faulty
 * capabilities. Granting or withdrawing a permission therefore means updating the counts here.
 */
#include "shell/capability.h"

#include <gtest/gtest.h>

#include <map>

#include "shell/app_context.h"

namespace zv::shell {
namespace {

// This helper returns a value, so it cannot use ASSERT, which returns from a void function. On
// failure it records the error and hands back an empty Capability, and the caller's checks go on
// without dereferencing a missing result.
Capability compiled_in() {
  auto c = resolve_capability(generated::capability_json(), generated::permissions_json());
  EXPECT_TRUE(c) << c.error();
  return c ? *c : Capability{};
}

TEST(Capability, ResolvesTo103ShellCommandsForTheMainWindow) {
  auto cap = compiled_in();
  // The total is the sum of the per-plugin counts below: 7+4+33+4+22+11+5+8+1+4+1+4 = 104. A new
  // command changes both.
  EXPECT_EQ(cap.allowed.size(), 104u);
  EXPECT_EQ(cap.windows, std::vector<std::string>{"main"});
  EXPECT_TRUE(cap.local_only);
  std::map<std::string, int> per_plugin;
  // Indexing the map creates a missing entry at zero, so a plugin that is not listed below would
  // show up as an extra entry and fail the comparison.
  for (const auto& [plugin, command] : cap.allowed) per_plugin[plugin]++;
  EXPECT_EQ(per_plugin, (std::map<std::string, int>{{"core:app", 7},
                                                    {"core:event", 4},
                                                    {"core:window", 33},
                                                    {"core:webview", 4},
                                                    {"core:menu", 22},
                                                    {"core:tray", 11},
                                                    {"core:image", 5},
                                                    {"core:path", 8},
                                                    {"core:resources", 1},
                                                    {"dialog", 4},
                                                    {"process", 1},
                                                    {"updater", 4}}));
}

TEST(Capability, AllowsWhatTheInterfaceUsesAndRefusesTheRest) {
  auto cap = compiled_in();
  struct Case {
    const char* name;
    bool allowed;
  } cases[] = {
      {"plugin:window|close", true},          {"plugin:window|minimize", true},
      {"plugin:window|toggle_maximize", true}, {"plugin:window|set_size", true},
      {"plugin:window|set_position", true},   {"plugin:window|center", true},
      {"plugin:window|is_fullscreen", true},  {"plugin:window|set_fullscreen", true},
      {"plugin:window|inner_size", true},     {"plugin:window|outer_position", true},
      {"plugin:event|listen", true},          {"plugin:event|unlisten", true},
      {"plugin:dialog|save", true},           {"plugin:dialog|message", true},
      {"plugin:dialog|dismiss", true},
      {"plugin:updater|check", true},         {"plugin:updater|download", true},
      {"plugin:updater|install", true},       {"plugin:process|restart", true},
      {"plugin:window|set_decorations", false}, {"plugin:window|start_dragging", false},
      {"plugin:process|exit", false},         {"plugin:window|set_always_on_top", false},
      {"plugin:shell|open", false},           {"plugin:fs|read_file", false},
      {"plugin:window|Close", false},         {"plugin:window|close ", false},
      {"plugin:core:window|close", false},    {"plugin:window", false},
      {"plugin:|close", false},               {"window|close", false},
  };
  // Callers write core plugins without their "core:" part: "plugin:window|close" is granted, but
  // "plugin:core:window|close" is not. Names must match exactly, so a capital letter or a trailing
  // space is refused. A grant covers one command and not its plugin: process may restart but not
  // exit.
  for (const auto& c : cases) {
    auto r = check_plugin_command(cap, c.name, "main", true);
    EXPECT_EQ(static_cast<bool>(r), c.allowed) << c.name;
  }
}

TEST(Capability, AppliesOnlyToTheMainWindowsLocalPages) {
  auto cap = compiled_in();
  EXPECT_TRUE(check_plugin_command(cap, "plugin:window|close", "main", true));
  // The third argument is the label of the calling window, the fourth whether its page is local.
  // Either one alone is enough to refuse a command that is otherwise granted.
  EXPECT_FALSE(check_plugin_command(cap, "plugin:window|close", "other", true));
  auto remote = check_plugin_command(cap, "plugin:window|close", "main", false);
  ASSERT_FALSE(remote);
  // The message gives the resolved name, core:window.close, rather than the form the page sent.
  EXPECT_EQ(remote.error(), "core:window.close not allowed by the capability of window main");
}

TEST(Capability, ConfigurationFaultsAreReported) {
  // The real permission table is used throughout, so each error stems from the capability text
  // alone.
  std::string perms = std::string(generated::permissions_json());
  struct Case {
    const char* capability;
    const char* error_part;
  } cases[] = {
      {R"({"windows":["main"],"permissions":["core:window:allow-fly"]})", "unknown command"},
      {R"({"windows":["main"],"permissions":["nope:default"]})", "unknown plugin"},
      {R"({"windows":["main"],"permissions":["core:window:deny-close"]})", "unsupported permission"},
      {R"({"windows":"main","permissions":[]})", "windows"},
      {"[", "not a JSON object"},
  };
  // The faults are a command its plugin lacks, a plugin that does not exist, a deny entry for a
  // command that does exist, a windows value that is a string instead of a list, and text that is
  // not JSON. Each must yield an error rather than a capability with the bad entry left out.
  for (const auto& c : cases) {
    auto r = resolve_capability(c.capability, perms);
    ASSERT_FALSE(r) << c.capability;
    EXPECT_NE(r.error().find(c.error_part), std::string::npos) << r.error();
  }
}

}  // namespace
}  // namespace zv::shell
