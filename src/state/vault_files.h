#pragma once
// File operations the vault needs beyond the shared helpers: creating a file
// only when absent, moving without replacing, and directories under a private
// data directory. Day files are streamed line by line with fsx::for_each_line
// (base/line_stream.h).
#include <filesystem>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/app_handle.h"
#include "base/fs_util.h"
#include "base/result.h"

namespace zv::state::vault_files {

namespace fs = std::filesystem;

// Creates `path` with `bytes` unless something already exists there; the
// file appears complete or not at all. Answers true when it was created.
Result<bool> create_new_file(const fs::path& path, std::string_view bytes, unsigned mode = 0600);

// Writes a new file at `path` from what `fill` writes into the descriptor it
// is handed (a copy too large to hold), appearing whole or not at all, and
// never over a file already there. A file there of the same bytes is what an
// earlier, interrupted run left and counts as written; any other stays, and
// the new file takes the first free conflict name (conflict_name). Answers
// where the file is.
using Fill = std::function<Status(int fd)>;
Result<fs::path> place_new_file(const fs::path& path, const Fill& fill, unsigned mode = 0600);

// Renames `from` to `to` unless `to` exists. Answers 0 or the errno
// (EEXIST when the target is taken).
int move_no_replace(const fs::path& from, const fs::path& to);

// The first free name among "<path>.conflict-1", "<path>.conflict-2", ...
fs::path conflict_name(const fs::path& path);

// Creates `dir` with all missing ancestors; the data directory itself, when
// it has to be created, gets mode 0700 because it holds private records.
Status create_vault_dirs(AppHandle& app, const fs::path& dir);

// Whether anything is at `path`, a link whatever it leads to included (see
// fsx::entry_exists); an error reading it counts as nothing.
bool present(const fs::path& path);

// Reads a whole file that must be UTF-8 text; fails with the OS text or the
// not-UTF-8 text.
Result<std::string> read_text(const fs::path& path);

// How many non-blank lines the whole file holds, those that are not UTF-8 and
// those past `line` included, streamed (fsx::for_each_line).
Result<uint64_t> count_nonblank_lines(const fs::path& path, const fsx::LineBound& line);

// `n` bytes of the file from byte `at`, which must be there: for a reader
// holding the lock its file's writers share.
Result<std::string> read_bytes_at(const fs::path& path, uint64_t at, uint64_t n);

}  // namespace zv::state::vault_files
