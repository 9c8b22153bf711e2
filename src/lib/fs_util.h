#pragma once
// File helpers shared by every store: whole-file atomic replacement, one-write
// line appends and whole-file reads. Errors are the operating system's text.
#include <filesystem>
#include <string>
#include <string_view>

#include "lib/result.h"

namespace zv::fsx {

namespace fs = std::filesystem;

// Writes `bytes` to a temporary sibling, flushes it and renames it over
// `path`, so readers see the old file or the new one, never a part.
// `mode` applies to the new file (before umask); by default only the user
// may read it, since nearly every file the core writes holds their content.
Status atomic_write(const fs::path& path, std::string_view bytes, unsigned mode = 0600);

// Appends `line` followed by a line feed in a single write(2), creating the
// file if needed. A short write is truncated back so no fragment remains.
Status append_line(const fs::path& path, std::string_view line, unsigned mode = 0600);

// Reads the whole file.
Result<std::string> read_file(const fs::path& path);

// Like mkdir -p with the given mode for directories it creates.
Status create_dirs(const fs::path& path, unsigned mode = 0777);

// strerror of errno, the OS text used in error messages.
std::string os_error(int err);

}  // namespace zv::fsx
