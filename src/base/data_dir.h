#pragma once
// Where the application keeps its files. Resolved from the environment on
// every call and never cached, the same way in the app and the headless runner.
#include <filesystem>

#include "base/result.h"

namespace zv {

inline constexpr const char* kAppIdentifier = "com.tamberlinsystems.zarn-vantor";

// XDG_DATA_HOME when it is absolute, else $HOME/.local/share (the passwd home
// when HOME is unset or empty), joined with the application identifier.
// Fails with "unknown path" when no home can be found.
Result<std::filesystem::path> resolve_app_data_dir();

// The directory holding the running executable.
std::filesystem::path executable_dir();

}  // namespace zv
