#pragma once
// Writing to a file whose path the page gives: every export and the copy of
// a deleted persona. A page script can name any path, so the rule lives here
// once: the app's own files and anything that is not a plain file stay out
// of reach, and the file appears whole or not at all.
#include <string_view>

#include "base/app_handle.h"
#include "base/result.h"

namespace zv::services::export_destination {

// The bare reasons a destination is refused; callers put their own prefix
// before them, as before any other write error.
inline constexpr std::string_view kNulByte = "file name contained an unexpected NUL byte";
inline constexpr std::string_view kNotAbsolute = "the destination is not an absolute path";
inline constexpr std::string_view kInsideDataDir = "the destination is inside the application's data folder";
inline constexpr std::string_view kSymlink = "the destination is a symbolic link";
inline constexpr std::string_view kNotRegularFile = "the destination exists and is not a regular file";
inline constexpr std::string_view kHiddenFile = "the destination is a hidden file";

// Checks `dest` and writes `bytes` there: refused when the path is empty,
// relative or holds a NUL byte, when it lies inside the data folder (after
// symbolic links are followed), when it names a hidden file (a shell's or
// tool's settings, never an export), or when something other than a regular
// file is there. The bytes go to a new temporary sibling (never an existing
// one) that is flushed and renamed over the target, with the usual mode for
// new files.
Status write(AppHandle& app, std::string_view dest, std::string_view bytes);

}  // namespace zv::services::export_destination
