#pragma once
// Where the save dialog opens: the folder the user last saved an export to,
// kept in the data folder across starts, else the user's documents folder,
// else the home folder.
#include <filesystem>
#include <optional>

#include "base/app_handle.h"
#include "base/result.h"

namespace zv::state::export_folder {

namespace fs = std::filesystem;

inline constexpr const char* kFileName = "last-export-folder";

// The folder last remembered; nothing when none was, or what was kept is no
// absolute path (a file grown beyond any path, or written by someone else).
std::optional<fs::path> last(AppHandle& app);

// Remembers the folder of `chosen`, a path the user picked in the save dialog.
Status remember(AppHandle& app, const fs::path& chosen);

// The first of the last export's folder, `documents` and `home` that is a
// folder now; empty when none is.
fs::path starting_folder(AppHandle& app, const std::optional<fs::path>& documents, const fs::path& home);

}  // namespace zv::state::export_folder
