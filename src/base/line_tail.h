#pragma once
// Whether a line appended to a file of lines would be read back, told from
// the file's end before it is appended. A last line a killed writer left
// without end would take the new line into itself, and the readers refuse a
// file past what they read whole, so a line stored there is one no one reads.
// A last line past what the file's writers write is no reason: the readers
// pass over such a line and read the lines after it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/fs_util.h"
#include "base/result.h"

namespace zv::fsx {

// Asked by a writer holding the lock its file's writers share, right before
// it appends a line of `line_bytes` bytes: whether the file's last line has
// no end yet, whatever it holds and however long it runs, which the line
// must then end first (a line feed before it, in the same write) so that it
// stands alone and the torn line stays as it was, a line of its own. Refused,
// in words, when the line would take the file past `max_bytes`, what its
// readers read whole. A missing file takes any line.
Result<bool> torn_before(const std::filesystem::path& path, uint64_t line_bytes,
                         uint64_t max_bytes = kMaxWholeFileBytes);

// A last line without end, as a writer killed inside it leaves it: where it
// begins and its bytes; or, for one that runs past the bound, which no writer
// of the file leaves, that alone (neither its start nor its bytes are read).
struct TornLine {
  uint64_t at = 0;
  std::string bytes;
  bool past_bound = false;
};

// The file's last line when it has no end, for a writer holding the lock its
// file's writers share that removes it rather than end it. None when the file
// ends with a line feed, is empty or missing, or is no regular file (its
// writer's own open refuses it in its words).
Result<std::optional<TornLine>> torn_last_line(const std::filesystem::path& path, const LineBound& bound);

}  // namespace zv::fsx
