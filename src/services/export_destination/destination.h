#pragma once
// Writing to a file whose path the page gives: every export and the copy of
// a deleted persona. A page script can name any path, so the rule lives here
// once: in the window only the path the user just picked in the save dialog
// (grants.h), never the app's own files, a hidden file or folder, or anything
// that is not a plain file; and the file appears whole or not at all.
#include <filesystem>
#include <functional>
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
inline constexpr std::string_view kHiddenFolder = "the destination is inside a hidden folder";
inline constexpr std::string_view kControlCharacter = "the destination contains a control character";
inline constexpr std::string_view kNotChosen =
    "the destination was not chosen in the save dialog (each choice allows one write within a few minutes)";

// Checks `dest` and writes `bytes` there: refused when the path is empty,
// relative or holds a NUL byte or another control character, when it names a
// hidden file or passes through a hidden folder (a shell's or tool's settings,
// never an export; symbolic links followed), when the front-end asks for the
// save dialog's grant and `dest` has none (grants.h; the grant is used up),
// when it lies inside the data folder (after symbolic links are followed), or
// when something other than a regular file is there. The bytes go to a new
// temporary sibling (never an existing one) that is flushed and renamed over
// the target, with the mode of the file it replaces, else the usual mode for
// new files.
Status write(AppHandle& app, std::string_view dest, std::string_view bytes);

// The same with the file's bytes written by `fill` into the descriptor it is
// handed, for a copy too large to hold: a failure it answers is the write's,
// and the target stays as it was.
using Fill = std::function<Status(int fd)>;
Status write_with(AppHandle& app, std::string_view dest, const Fill& fill);

// The same for a path the app's own save dialog answered (the vault's exports
// ask the user themselves): that answer is the grant, given when the bytes
// are ready, however long a month took to render.
Status write_chosen(AppHandle& app, const std::filesystem::path& chosen, std::string_view bytes);

}  // namespace zv::services::export_destination
