#pragma once
// Reading a file of lines a line at a time, through a buffer that holds about
// one line: a long file never sits in memory whole, and a line longer than
// what its writers may write is read to its end without being held, then
// passed over, so the lines after it are read as any others. Every reader of
// the app's files of lines reads this way, directly or through
// fsx::read_file_lines.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "base/fs_util.h"
#include "base/result.h"

namespace zv::fsx {

// What a streamed reading is handed: each line as stored (split at line
// feeds, the line feed left off), UTF-8 or not, each reader deciding what a
// line that is not text means (decodable_line); of a line longer than the
// reading's bound, where it begins and its length alone (when the reader
// asks): it is read to its end without being held, and the lines after it are
// read.
struct StoredLines {
  std::function<void(std::string_view)> line;
  std::function<void(uint64_t at, uint64_t bytes)> past_bound;  // may be empty
  // Every byte read, in the file's order, as it was read: for a digest of the
  // file as its lines were read from it. May be empty.
  std::function<void(std::string_view)> bytes;
  // Asked after each line handed on: true ends the reading there. May be
  // empty.
  std::function<bool()> enough;
};

// Streams the file's lines (see open_line_file for how it is opened). Fails
// with the OS text only.
Status for_each_line(const std::filesystem::path& path, const LineBound& line, const StoredLines& to);

// The same from byte `from` on. With `until`, only the lines that end with a
// line feed before that byte are handed on (what lies beyond may still be
// being written); without it, the file's end closes the last line. Answers
// the offset just after the last line handed on.
Result<uint64_t> for_each_line_in(const std::filesystem::path& path, uint64_t from, std::optional<uint64_t> until,
                                  const LineBound& line, const StoredLines& to);

// Bytes [at, at + n) of the file, handed on in pieces of at most 1 MiB, in
// order, for as long as `piece` answers true: how a line passed over is
// copied or searched without being held. Fails with the OS text, or when the
// file ends before them; a piece's own failure ends the reading and is
// answered.
using Piece = std::function<Result<bool>(std::string_view)>;
Status for_each_piece(const std::filesystem::path& path, uint64_t at, uint64_t n, const Piece& piece);
// The same from a descriptor open for reading the file.
Status for_each_piece(int fd, uint64_t at, uint64_t n, const Piece& piece);

// Whether bytes [at, at + n) of the file hold `needle`, read as
// for_each_piece reads them.
Result<bool> span_holds(const std::filesystem::path& path, uint64_t at, uint64_t n, std::string_view needle);

}  // namespace zv::fsx
