#pragma once
// File helpers shared by every store: whole-file atomic replacement, one-write
// line appends and whole-file reads. Errors are the operating system's text.
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"

namespace zv::fsx {

namespace fs = std::filesystem;

// Writes `bytes` to a temporary sibling, flushes it and renames it over
// `path`, so readers see the old file or the new one, never a part.
// `mode` applies to the new file (before umask); by default only the user
// may read it, since nearly every file the core writes holds their content.
Status atomic_write(const fs::path& path, std::string_view bytes, unsigned mode = 0600);

// The same, telling which step failed, for stores whose messages name it.
// A failed flush counts as a failed write.
enum class WriteStep { Open, Write, Rename };
struct WriteFailure {
  WriteStep step;
  std::string text;
};
std::expected<void, WriteFailure> atomic_write_steps(const fs::path& path, std::string_view bytes,
                                                     unsigned mode = 0600);

// One read(2), repeated when a signal interrupts it: the bytes read (0 at
// the end of the file), or -1 with errno set.
ssize_t read_some(int fd, char* buf, size_t size);

// Writes all of `bytes`, resuming after short writes and interruptions.
Status write_all(int fd, std::string_view bytes);

// A file open for appending, closed with the object. Opening and writing
// fail separately so that stores can say which of the two went wrong.
class AppendFile {
 public:
  // Creates the file with `mode` when it is missing, unless `create` is false.
  static Result<AppendFile> open(const fs::path& path, unsigned mode = 0600, bool create = true);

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

 private:
  explicit AppendFile(int fd) : fd_(fd) {}
  int fd_;
};

// Appends `line` and a line feed in a single write(2), creating the file if
// needed (see AppendFile::write_line).
Status append_line(const fs::path& path, std::string_view line, unsigned mode = 0600);

// Reads a whole file into a buffer sized from its length up front: some
// files reach tens of megabytes, and growing the buffer chunk by chunk would
// copy them several times over.
Result<std::string> read_file(const fs::path& path);

// Like mkdir -p with the given mode for directories it creates.
Status create_dirs(const fs::path& path, unsigned mode = 0777);

// strerror of errno, the OS text used in error messages.
std::string os_error(int err);

}  // namespace zv::fsx
