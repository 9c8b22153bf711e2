#pragma once
// File operations the vault needs beyond the shared helpers: creating a file
// only when absent, moving without replacing, appends whose open and write
// failures are told apart, and directories under a private data directory.
#include <filesystem>
#include <string>
#include <string_view>

#include "lib/app_handle.h"
#include "lib/result.h"

namespace zv::state::vault_files {

namespace fs = std::filesystem;

// Creates `path` with `bytes` unless something already exists there; the
// file appears complete or not at all. Answers true when it was created.
Result<bool> create_new_file(const fs::path& path, std::string_view bytes, unsigned mode = 0666);

// Renames `from` to `to` unless `to` exists. Answers 0 or the errno
// (EEXIST when the target is taken).
int move_no_replace(const fs::path& from, const fs::path& to);

// The first free name among "<path>.conflict-1", "<path>.conflict-2", ...
fs::path conflict_name(const fs::path& path);

// Opens for appending (creating it); answers the descriptor or the OS text.
Result<int> open_append(const fs::path& path, unsigned mode = 0666);

// Writes `bytes` with one write call; a short or failed write is cut back so
// that no fragment stays for the next append to fuse with.
Status write_once(int fd, std::string_view bytes);

// Creates `dir` with all missing ancestors; the data directory itself, when
// it has to be created, gets mode 0700 because it holds private records.
Status create_vault_dirs(AppHandle& app, const fs::path& dir);

// Writes one line to standard error in one call.
void report(std::string_view line);

}  // namespace zv::state::vault_files
