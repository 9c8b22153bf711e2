#pragma once
// What the page's process finds in its environment. Its script engine and
// its allocator read their settings from there as the process starts, so
// they are set in the app's own environment, which that process inherits,
// before the webview is made.
#include <span>
#include <string_view>

namespace zv::shell {

struct EnvSetting {
  std::string_view name;
  std::string_view value;
};

// The settings the app makes for its page's process.
std::span<const EnvSetting> page_environment();

// Sets each of page_environment() unless it is there already (a value the
// user set is kept). Call before any thread that reads the environment starts.
void apply_page_environment();

}  // namespace zv::shell
