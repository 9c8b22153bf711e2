#pragma once
// File helpers shared by every store: whole-file atomic replacement, one-write
// line appends and whole-file reads. Errors are the operating system's text.
//
// Everything the application creates gets exactly the mode asked for, whatever
// the process's umask: its folders are the user's alone (kPrivateDirMode) and
// so are its files (kPrivateFileMode), unless a caller asks for another mode.
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"

namespace zv::fsx {

namespace fs = std::filesystem;

inline constexpr unsigned kPrivateDirMode = 0700;
inline constexpr unsigned kPrivateFileMode = 0600;

// open(2), except that a file it creates (O_CREAT) gets exactly `mode`.
// Answers the descriptor, or -1 with errno set.
int open_file(const fs::path& path, int flags, unsigned mode = kPrivateFileMode);

// Writes `bytes` to a temporary sibling, flushes it and renames it over
// `path`, so readers see the old file or the new one, never a part.
// The new file gets exactly `mode`; by default only the user may read it,
// since nearly every file the core writes holds their content.
Status atomic_write(const fs::path& path, std::string_view bytes, unsigned mode = kPrivateFileMode);

// As atomic_write, the new file's bytes written by `fill` into the descriptor
// it is handed: for contents too large to hold at once. A failure `fill`
// answers is the write's failure, and the file at `path` stays as it was.
Status atomic_write_with(const fs::path& path, const std::function<Status(int fd)>& fill,
                         unsigned mode = kPrivateFileMode);

// A new name beside `path` for what is built there before it takes its
// place: "NAME.tmp-PID-N", this process's id and a number it has not used.
// Self-healing removes what a killed process left under such names (see
// base/stale_temps.h).
fs::path temp_sibling(const fs::path& path);

// The same, telling which step failed, for stores whose messages name it.
// A failed flush counts as a failed write.
enum class WriteStep { Open, Write, Rename };
struct WriteFailure {
  WriteStep step;
  std::string text;
};
std::expected<void, WriteFailure> atomic_write_steps(const fs::path& path, std::string_view bytes,
                                                     unsigned mode = kPrivateFileMode);
// The same with the bytes written by `fill`, as atomic_write_with.
std::expected<void, WriteFailure> atomic_write_steps_with(const fs::path& path,
                                                          const std::function<Status(int fd)>& fill,
                                                          unsigned mode = kPrivateFileMode);

// One read(2), repeated when a signal interrupts it: the bytes read (0 at
// the end of the file), or -1 with errno set.
ssize_t read_some(int fd, char* buf, size_t size);

// Writes all of `bytes`, resuming after short writes and interruptions.
Status write_all(int fd, std::string_view bytes);

// What is left to read of `fd`, handed on a piece at a time (at most 1 MiB),
// so that a file of any size is read without being held. Fails with the OS
// text, or with the first failure `piece` answers.
Status for_each_read(int fd, const std::function<Status(std::string_view)>& piece);

// Writes what is left to read of `from` into `to` (for_each_read).
Status copy_rest(int from, int to);

// A file open for appending, closed with the object. Opening and writing
// fail separately so that stores can say which of the two went wrong.
class AppendFile {
 public:
  // Creates the file with `mode` when it is missing, unless `create` is false.
  // Every file the app appends to is a file of lines of its own, so it is
  // opened as open_line_file opens one: never through a link in its place.
  static Result<AppendFile> open(const fs::path& path, unsigned mode = kPrivateFileMode, bool create = true);

  AppendFile(AppendFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  AppendFile& operator=(AppendFile&&) = delete;
  ~AppendFile();

  // Appends `line` and a line feed with one write(2) call: with the file in
  // append mode a line from one writer never interleaves with another's, and
  // a short or failed write is cut back so no fragment is left for the next
  // line to fuse with.
  Status write_line(std::string_view line);

  // Appends all of `bytes`, however many calls it takes; on failure part of
  // them may be in the file.
  Status write_all(std::string_view bytes);

  // Flushes the file's data to the disk.
  Status sync_data();

  // The file's length now.
  Result<uint64_t> size() const;

  // Cuts the file back to `length` and flushes that: takes back what was
  // appended after the length was read, when it cannot stand on its own.
  Status truncate_to(uint64_t length);

 private:
  explicit AppendFile(int fd) : fd_(fd) {}
  int fd_;
};

// Appends `line` and a line feed in a single write(2), creating the file if
// needed (see AppendFile::write_line).
Status append_line(const fs::path& path, std::string_view line, unsigned mode = kPrivateFileMode);

// Opens a data file as open_file does, but only a regular file: a FIFO, a
// device or a socket where a data file belongs is refused at once, in words
// ("not a regular file (a FIFO)"), instead of open(2) or the first read
// waiting for a writer that never comes. Answers the descriptor, blocking as
// usual once it is known to be a regular file.
Result<int> open_regular(const fs::path& path, int flags, unsigned mode = kPrivateFileMode);

// Opens one of the app's files of lines (a transcript, an interaction-log
// day, the audit chain and its meta lines) as open_regular does, and never
// through a symbolic link in its place: a link there, to a file, to nothing
// or to itself, would take an append, or a read, to a file elsewhere, or
// create one there. Refused in words, "not a regular file (a symbolic
// link)", by the readers and the writers alike, so a check that opens the
// file as its append will answers as the append. The folders above it are
// the data folder's own and followed as they are.
Result<int> open_line_file(const fs::path& path, int flags, unsigned mode = kPrivateFileMode);

// Whether anything is at `path` itself, a link included, whatever it leads
// to: a link in a line file's place is found, and then refused in words, as
// the file it stands for.
bool entry_exists(const fs::path& path);

// The most a whole-file read takes unless its caller names what its file may
// hold: a file past it is refused by its length, before anything is read.
inline constexpr uint64_t kMaxWholeFileBytes = 256ull << 20;

// Reads a whole regular file (see open_regular) into a buffer sized from its
// length up front: some files reach tens of megabytes, and growing the buffer
// chunk by chunk would copy them several times over. A file longer than
// `max_bytes`, or growing past it while read, is refused ("a file of N bytes,
// more than M").
Result<std::string> read_file(const fs::path& path, uint64_t max_bytes = kMaxWholeFileBytes);

// What one line of a file may hold: the most bytes its writers can put in a
// line (the line feed left out), and what such a line is, for the words of a
// refusal ("an audit seal").
struct LineBound {
  uint64_t max_bytes;
  std::string_view holds;
};

// Reads a file of lines (see open_line_file) whole but for its lines longer
// than `line` allows, which no writer of the file writes: such a line is
// passed over as a line that does not parse, read to its end without being
// held (base/line_stream.h), and left out with its line feed, so that one such
// line never costs the lines around it. The other lines are as stored, those
// that are not UTF-8 included, the last one with or without its line feed:
// for a reader that carries its lines as they are stored. Refused when the
// lines kept hold more than `max_bytes`. A reader that takes its lines as
// text reads it with read_text_lines; a copy that must carry every line, a
// long one too, streams the file instead (base/line_stream.h).
Result<std::string> read_file_lines(const fs::path& path, const LineBound& line,
                                    uint64_t max_bytes = kMaxWholeFileBytes);

// The one rule every reader of a file of lines keeps: each line is read on
// its own, and a line that is not UTF-8 text (what a writer killed inside a
// character left, or bytes from elsewhere) is read as a line that does not
// parse: left out where such lines are left out, and never the reason the
// lines before and after it go unread. Lines are told apart by their line
// feeds alone, which no UTF-8 character holds, so a torn character never
// reaches past its own line.
bool decodable_line(std::string_view line);

// `text` without its lines that are not UTF-8 (decodable_line), the others
// byte for byte with their line feeds.
std::string decodable_lines(std::string text);

// read_file_lines, then decodable_lines: the file's text as its readers read
// it.
Result<std::string> read_text_lines(const fs::path& path, const LineBound& line,
                                    uint64_t max_bytes = kMaxWholeFileBytes);

// Like mkdir -p; the directories it creates get exactly `mode`.
Status create_dirs(const fs::path& path, unsigned mode = kPrivateDirMode);

// Creates the file empty with exactly `mode` when nothing is at `path`; an
// existing file is left as it is. For files other libraries create (a
// database library creates its files readable by all).
Status ensure_file(const fs::path& path, unsigned mode = kPrivateFileMode);

// strerror of errno, the OS text used in error messages.
std::string os_error(int err);

}  // namespace zv::fsx
