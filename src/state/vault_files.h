#pragma once
// File operations the vault needs beyond the shared helpers: creating a file
// only when absent, moving without replacing, streaming a day file line by
// line, and directories under a private data directory.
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

// What a streamed reading of a file of lines is handed: each line as stored
// (split at line feeds, the line feed left off), UTF-8 or not, each reader
// deciding what a line that is not text means (fsx::decodable_line); and of
// a line longer than the reading's bound, where it begins and its length
// alone (when the reader asks): it is read to its end without being held,
// and the lines after it are read.
struct StoredLines {
  std::function<void(std::string_view)> line;
  std::function<void(uint64_t at, uint64_t bytes)> past_bound;  // may be empty
};

// Streams a file of lines through a buffer that holds about one line, so
// that a long day never sits in memory whole, nor a line past `line`. Fails
// with the OS text only.
Status for_each_line(const fs::path& path, const fsx::LineBound& line, const StoredLines& to);

// The same from byte `from` on. With `until`, only the lines that end with a
// line feed before that byte are handed on (what lies beyond may still be
// being written); without it, the file's end closes the last line. Answers
// the offset just after the last line handed on.
Result<uint64_t> for_each_line_in(const fs::path& path, uint64_t from, std::optional<uint64_t> until,
                                  const fsx::LineBound& line, const StoredLines& to);

// How many non-blank lines the whole file holds, those that are not UTF-8 and
// those past `line` included, streamed.
Result<uint64_t> count_nonblank_lines(const fs::path& path, const fsx::LineBound& line);

// `n` bytes of the file from byte `at`, which must be there: for a reader
// holding the lock its file's writers share.
Result<std::string> read_bytes_at(const fs::path& path, uint64_t at, uint64_t n);

}  // namespace zv::state::vault_files
