#include "state/session_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>
#include <memory>

#include "base/file_lock.h"
#include "base/fs_util.h"
#include "base/ids.h"
#include "base/json_lines.h"
#include "base/line_stream.h"
#include "base/line_tail.h"
#include "base/utf8.h"
#include "state/vault_files.h"

namespace zv::state::session_store {

namespace {

constexpr std::string_view kTranscriptExt = ".jsonl";
constexpr std::string_view kMetaExt = ".meta.json";

bool path_exists(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

fs::path transcript_path(const fs::path& dir, std::string_view id) {
  return dir / (std::string(id) + std::string(kTranscriptExt));
}

fs::path meta_path(const fs::path& dir, std::string_view id) {
  return dir / (std::string(id) + std::string(kMetaExt));
}

Status ensure_dir(const fs::path& dir) {
  auto made = fsx::create_dirs(dir);
  if (!made) return fail("Failed to create sessions directory: " + made.error());
  return {};
}

// A text file read, which must be UTF-8; the error is the bare reason.
Result<std::string> utf8_only(Result<std::string> text) {
  if (text && !utf8::is_valid(*text)) return fail(utf8::kNotUtf8);
  return text;
}

Result<std::string> read_utf8(const fs::path& p) { return utf8_only(fsx::read_file(p)); }

// Every change to the sessions' files holds the lock, so that a move, a
// deletion or a new meta in one process sees the files as another process
// left them: a line appended to a transcript another process just moved
// would otherwise start a stray file where no session is listed.
Result<fsx::FileLock> lock_sessions(AppHandle& app) {
  ZV_TRY(root, sessions_root(app));
  ZV_TRY(ensure_dir(root));
  auto lock = fsx::FileLock::acquire(root / kLockFileName);
  if (!lock) return fail("Failed to lock sessions: " + lock.error());
  return lock;
}

// Id first, then scope: the order the errors are reported in.
Result<fs::path> checked_scope_dir(AppHandle& app, std::string_view id, std::string_view scope) {
  ZV_TRY(ids::session_id(id));
  return scope_dir(app, scope);
}

Status move_session(AppHandle& app, std::string_view id, std::string_view from, std::string_view to) {
  if (auto ok = ids::session_id(id); !ok) return ok;
  ZV_TRY(src, scope_dir(app, from));
  ZV_TRY(dst, scope_dir(app, to));
  if (auto made = ensure_dir(dst); !made) return made;
  ZV_TRY(held, lock_sessions(app));
  if (!path_exists(meta_path(src, id))) return fail("session_not_found");
  // A session of the same id on the other side is another chat: moving over
  // it would lose it.
  if (path_exists(meta_path(dst, id)) || fsx::entry_exists(transcript_path(dst, id)))
    return fail(std::string(kIdTaken) + ": a session with this id is already in " + std::string(to) +
                "; the move would replace it");
  auto transcript = transcript_path(src, id);
  if (fsx::entry_exists(transcript)) {
    if (int rc = vault_files::move_no_replace(transcript, transcript_path(dst, id)); rc != 0)
      return fail("Failed to move session transcript: " + fsx::os_error(rc));
  }
  if (int rc = vault_files::move_no_replace(meta_path(src, id), meta_path(dst, id)); rc != 0)
    return fail("Failed to move session meta: " + fsx::os_error(rc));
  return {};
}

// Checks a line as append does before it touches the disk.
Status check_line(std::string_view line) {
  if (line.find('\n') != std::string_view::npos) return fail("invalid_line_contains_newline");
  if (line.size() > kTranscriptLine.max_bytes)
    return fail("invalid_line_too_long: a line of " + std::to_string(line.size()) + " bytes, more than " +
                std::to_string(kTranscriptLine.max_bytes));
  // The exports and the chat read each line as one JSON object; a line they
  // could not read would be stored only to be lost.
  if (auto why = not_json_object(line); !why.empty()) return fail(std::string(kUnreadableLine) + ": " + why);
  return {};
}

// Files in `dir` no one else sees (temporary siblings, removed at once,
// where the file system keeps no unnamed files), one holding each of
// `contents`, all held at once: the disk had room for them all. Answers the
// operating system's reason when it had not.
Status room_for(const fs::path& dir, std::initializer_list<std::string_view> contents) {
  std::vector<int> held;
  Status out;
  for (std::string_view bytes : contents) {
    int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, fsx::kPrivateFileMode);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
      const fs::path named = fsx::temp_sibling(dir / "room");
      fd = fsx::open_file(named, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC);
      if (fd >= 0) ::unlink(named.c_str());
    }
    if (fd < 0) {
      out = fail(fsx::os_error(errno));
      break;
    }
    held.push_back(fd);
    if (out = fsx::write_all(fd, bytes); !out) break;
  }
  for (int fd : held) ::close(fd);
  return out;
}

// Whether the line fits in what the transcript's last block holds already:
// the append then takes no new room.
bool fits_in_last_block(const fs::path& transcript, size_t bytes) {
  struct stat st {};
  if (::stat(transcript.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const auto allocated = static_cast<uint64_t>(st.st_blocks) * 512;
  return allocated >= static_cast<uint64_t>(st.st_size) + bytes;
}

// The room a new chat's meta is given beside its first line: a small file
// of its own.
constexpr size_t kMetaRoom = 1024;

}  // namespace

Result<fs::path> sessions_root(AppHandle& app) {
  auto data = app.app_data_dir();
  if (!data) return fail("Failed to resolve app data directory: " + data.error());
  return *data / "sessions";
}

Result<fs::path> scope_dir(AppHandle& app, std::string_view scope) {
  if (scope != kActive && scope != kArchive) return fail("invalid_scope");
  auto root = sessions_root(app);
  if (!root) return root;
  return *root / std::string(scope);
}

Result<fs::path> init_dir(AppHandle& app) {
  auto root = sessions_root(app);
  if (!root) return root;
  for (auto scope : {kActive, kArchive}) {
    ZV_TRY(ensure_dir(*root / std::string(scope)));
  }
  return root;
}

Result<std::vector<ListEntry>> list_in_scope(AppHandle& app, std::string_view scope) {
  ZV_TRY(dir, scope_dir(app, scope));
  std::vector<ListEntry> out;
  if (!path_exists(dir)) return out;
  std::unique_ptr<DIR, int (*)(DIR*)> handle(::opendir(dir.c_str()), ::closedir);
  if (!handle) return fail("Failed to read sessions directory: " + fsx::os_error(errno));
  while (dirent* entry = ::readdir(handle.get())) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    fs::path path = dir / std::string(name);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (!utf8::is_valid(name) || !name.ends_with(kMetaExt)) continue;
    std::string_view id = name;
    while (id.ends_with(kMetaExt)) id.remove_suffix(kMetaExt.size());
    if (!ids::session_id(id)) continue;
    auto meta = read_utf8(path);
    if (!meta) continue;
    out.push_back(ListEntry{std::string(id), std::move(*meta)});
  }
  return out;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, lf - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = lf + 1;
  }
  return lines;
}

Result<std::vector<std::string>> load(AppHandle& app, std::string_view id, std::string_view scope) {
  ZV_TRY(dir, checked_scope_dir(app, id, scope));
  auto path = transcript_path(dir, id);
  if (!fsx::entry_exists(path)) return fail("session_not_found");
  auto text = fsx::read_text_lines(path, kTranscriptLine);
  if (!text) return fail("Failed to read session transcript: " + text.error());
  std::vector<std::string> out;
  for (auto line : split_lines(*text)) {
    if (!utf8::is_blank(line)) out.emplace_back(line);
  }
  return out;
}

Status append(AppHandle& app, std::string_view id, std::string_view line) {
  if (auto ok = ids::session_id(id); !ok) return ok;
  ZV_TRY(check_line(line));
  ZV_TRY(dir, scope_dir(app, kActive));
  if (auto made = ensure_dir(dir); !made) return made;
  ZV_TRY(held, lock_sessions(app));
  // Lines of an archived session would start a new transcript in the active
  // folder, beside no meta: listed nowhere and lost to the user.
  if (!path_exists(meta_path(dir, id))) {
    ZV_TRY(archive_dir, scope_dir(app, kArchive));
    if (path_exists(meta_path(archive_dir, id))) return fail(std::string(kArchived));
  }
  auto transcript = fsx::AppendFile::open(transcript_path(dir, id), 0600);
  if (!transcript) return fail("Failed to open session transcript: " + transcript.error());
  auto torn = fsx::torn_before(transcript_path(dir, id), line.size());
  if (!torn) return fail("Failed to append to session transcript: " + torn.error());
  // A torn last line is ended in the line's own write.
  if (auto written = transcript->write_line(*torn ? "\n" + std::string(line) : line); !written)
    return fail("Failed to append to session transcript: " + written.error());
  return {};
}

Status check_append(AppHandle& app, std::optional<std::string_view> id, std::string_view line) {
  if (id) {
    if (auto ok = ids::session_id(*id); !ok) return ok;
  }
  ZV_TRY(check_line(line));
  ZV_TRY(dir, scope_dir(app, kActive));
  if (auto made = ensure_dir(dir); !made) return made;
  std::string bytes = std::string(line) + "\n";
  if (!id) {
    // The chat's meta and its transcript, side by side.
    if (auto room = room_for(dir, {std::string(kMetaRoom, ' '), bytes}); !room)
      return fail("Failed to write session meta: " + room.error());
    return {};
  }
  ZV_TRY(held, lock_sessions(app));
  if (!path_exists(meta_path(dir, *id))) {
    ZV_TRY(archive_dir, scope_dir(app, kArchive));
    if (path_exists(meta_path(archive_dir, *id))) return fail(std::string(kArchived));
  }
  const fs::path transcript = transcript_path(dir, *id);
  // A link in the transcript's place, whatever it leads to, is opened as
  // append opens it, and refused in the same words.
  if (fsx::entry_exists(transcript)) {
    // Opened as append opens it, without creating it: a folder, a FIFO or a
    // file it may not write is refused in the same words.
    auto opened = fsx::AppendFile::open(transcript, fsx::kPrivateFileMode, false);
    if (!opened) return fail("Failed to open session transcript: " + opened.error());
    // Refused as append refuses a line that would not be read back; a torn
    // last line takes the line feed that ends it too.
    auto torn = fsx::torn_before(transcript, line.size());
    if (!torn) return fail("Failed to append to session transcript: " + torn.error());
    if (*torn) bytes.insert(bytes.begin(), '\n');
    if (fits_in_last_block(transcript, bytes.size())) return {};
  }
  if (auto room = room_for(dir, {bytes}); !room) return fail("Failed to append to session transcript: " + room.error());
  return {};
}

Status create_meta(AppHandle& app, std::string_view id, std::string_view meta_raw) {
  if (auto ok = ids::session_id(id); !ok) return ok;
  ZV_TRY(dir, scope_dir(app, kActive));
  if (auto made = ensure_dir(dir); !made) return made;
  ZV_TRY(archive_dir, scope_dir(app, kArchive));
  ZV_TRY(held, lock_sessions(app));
  auto path = meta_path(dir, id);
  // An id names one session in both scopes together.
  if (path_exists(path) || path_exists(meta_path(archive_dir, id))) return fail("id_collision");
  auto written = fsx::atomic_write(path, meta_raw);
  if (!written) return fail("Failed to write session meta: " + written.error());
  return {};
}

Status update_meta(AppHandle& app, std::string_view id, std::string_view scope, std::string_view meta_raw) {
  ZV_TRY(dir, checked_scope_dir(app, id, scope));
  ZV_TRY(held, lock_sessions(app));
  auto path = meta_path(dir, id);
  if (!path_exists(path)) return fail("session_not_found");
  auto written = fsx::atomic_write(path, meta_raw);
  if (!written) return fail("Failed to update session meta: " + written.error());
  return {};
}

Status archive(AppHandle& app, std::string_view id) { return move_session(app, id, kActive, kArchive); }

Status restore_from_archive(AppHandle& app, std::string_view id) {
  return move_session(app, id, kArchive, kActive);
}

Status remove(AppHandle& app, std::string_view id, std::string_view scope) {
  ZV_TRY(dir, checked_scope_dir(app, id, scope));
  ZV_TRY(held, lock_sessions(app));
  auto transcript = transcript_path(dir, id);
  if (fsx::entry_exists(transcript) && ::unlink(transcript.c_str()) != 0)
    return fail("Failed to delete session transcript: " + fsx::os_error(errno));
  auto meta = meta_path(dir, id);
  if (!path_exists(meta)) return fail("session_not_found");
  if (::unlink(meta.c_str()) != 0) return fail("Failed to delete session meta: " + fsx::os_error(errno));
  return {};
}

Result<bool> holds(AppHandle& app, std::string_view id) {
  ZV_TRY(ids::session_id(id));
  for (auto scope : {kActive, kArchive}) {
    ZV_TRY(dir, scope_dir(app, scope));
    if (path_exists(meta_path(dir, id)) || fsx::entry_exists(transcript_path(dir, id))) return true;
  }
  return false;
}

Result<std::optional<fs::path>> transcript_file(AppHandle& app, std::string_view id, std::string_view scope) {
  ZV_TRY(dir, checked_scope_dir(app, id, scope));
  auto path = transcript_path(dir, id);
  if (!fsx::entry_exists(path)) return std::optional<fs::path>();
  return std::optional<fs::path>(std::move(path));
}

Result<std::string> read_transcript(AppHandle& app, std::string_view id, std::string_view scope) {
  ZV_TRY(path, transcript_file(app, id, scope));
  if (!path) return std::string();
  auto text = fsx::read_file_lines(*path, kTranscriptLine);
  if (!text) return fail("Failed to read session transcript: " + text.error());
  return text;
}

Result<std::vector<StoredLine>> read_transcript_lines(AppHandle& app, std::string_view id, std::string_view scope) {
  ZV_TRY(path, transcript_file(app, id, scope));
  std::vector<StoredLine> out;
  if (!path) return out;
  size_t number = 0;
  auto read = fsx::for_each_line(*path, kTranscriptLine,
                                 {.line = [&](std::string_view line) { out.push_back({++number, std::string(line)}); },
                                  .past_bound = [&](uint64_t, uint64_t bytes) {
                                    out.push_back({++number, {}, bytes});
                                  }});
  if (!read) return fail("Failed to read session transcript: " + read.error());
  return out;
}

}  // namespace zv::state::session_store
