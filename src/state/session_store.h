#pragma once
// Chat sessions as files: below <data>/sessions, the scopes "active" and
// "archive" hold per session X the transcript X.jsonl (one line per message,
// as the interface sent it) and the meta file X.meta.json (verbatim). A session
// exists in a scope where its meta file exists. Every operation checks the id
// (and then the scope) before it touches the disk.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_handle.h"
#include "base/fs_util.h"
#include "base/ipc_limits.h"
#include "base/result.h"

namespace zv::state::session_store {

namespace fs = std::filesystem;

inline constexpr std::string_view kActive = "active";
inline constexpr std::string_view kArchive = "archive";
// In <data>/sessions; held by every process around each change to the files.
inline constexpr std::string_view kLockFileName = "sessions.lock";
// A move refused because the other scope holds a session of the same id.
inline constexpr std::string_view kIdTaken = "session_id_taken";
// A line for a session that is in the archive.
inline constexpr std::string_view kArchived = "session_archived";
// A line that is no JSON object, followed by why and where it is not.
inline constexpr std::string_view kUnreadableLine = "invalid_line_not_a_json_object";
// The longest transcript line: each comes whole from one call of the page,
// which holds at most kMaxArgsBytes of text. A longer one is refused when it
// is appended; the readers pass over one stored by other means, never
// holding it, as a line that does not parse.
inline constexpr fsx::LineBound kTranscriptLine{kMaxArgsBytes, "a transcript line"};

// <data>/sessions; "Failed to resolve app data directory: {}".
Result<fs::path> sessions_root(AppHandle& app);
// The directory of a scope; "invalid_scope" is checked before the data
// directory is resolved.
Result<fs::path> scope_dir(AppHandle& app, std::string_view scope);

// Creates both scope directories and answers the root.
Result<fs::path> init_dir(AppHandle& app);

struct ListEntry {
  std::string id;
  std::string meta_raw;
};
// Sessions of a scope in directory order; stray or unreadable files are
// skipped, a missing directory is an empty list.
Result<std::vector<ListEntry>> list_in_scope(AppHandle& app, std::string_view scope);

// Transcript lines as stored, blank ones and those that are not UTF-8 left
// out, and so is a line longer than kTranscriptLine, passed over unheld as a
// line that does not parse (fsx::read_text_lines); "session_not_found"
// without a transcript. A link in the transcript's place is refused.
Result<std::vector<std::string>> load(AppHandle& app, std::string_view id, std::string_view scope);

// Appends one line to the active transcript (one write); refused when longer
// than kTranscriptLine, with kUnreadableLine when it does not read as one JSON object, and with
// kArchived when the session is in the archive and not active. Stored only
// where it is read back: a last line left without end (by a killed writer,
// or by other means, however long) is ended first, whatever bytes it holds,
// and a transcript that the line would take past what its readers read whole
// refuses it in words, as does a link in the transcript's place
// (fsx::open_line_file).
Status append(AppHandle& app, std::string_view id, std::string_view line);

// Whether `line` can be stored now, proven without storing it, so that a
// turn can know before any of it runs that its question will have its place:
// for a saved session (`id`) the checks of append, its transcript opened for
// appending and room on the disk for the line; for a chat not saved yet (no
// id) room in the active folder for a new meta and transcript holding it.
// Answers what append (or the chat's creation) would answer. Leaves nothing on
// disk: the room is tried with files no one else sees and that go with it.
Status check_append(AppHandle& app, std::optional<std::string_view> id, std::string_view line);

// Refused with "id_collision" when either scope holds a session of the id.
Status create_meta(AppHandle& app, std::string_view id, std::string_view meta_raw);
Status update_meta(AppHandle& app, std::string_view id, std::string_view scope, std::string_view meta_raw);

// Moves a session between the scopes: transcript first (when present), then
// the meta file. Refused with kIdTaken when the target scope holds a meta or
// transcript of the same id. Nothing is rolled back.
Status archive(AppHandle& app, std::string_view id);
Status restore_from_archive(AppHandle& app, std::string_view id);

// Removes the transcript (when present), then the meta file.
Status remove(AppHandle& app, std::string_view id, std::string_view scope);

// Whether either scope holds a meta file or a transcript of the id (a
// damaged meta still keeps its chat).
Result<bool> holds(AppHandle& app, std::string_view id);

// Where the transcript is, when there is one: for a copy of it as stored,
// byte for byte.
Result<std::optional<fs::path>> transcript_file(AppHandle& app, std::string_view id, std::string_view scope);

// The transcript's bytes as stored, lines that are not UTF-8 included, but
// for a line longer than kTranscriptLine, which no writer writes: passed over
// unheld and left out, as a line that does not parse (fsx::read_file_lines);
// "" when there is none.
Result<std::string> read_transcript(AppHandle& app, std::string_view id, std::string_view scope);

// One line of a transcript as an export that carries every line with where
// it stood reads it: its number (from 1, blank lines counted), and its bytes
// as stored, UTF-8 or not; or, for a line longer than kTranscriptLine, its
// length alone, the line passed over unheld.
struct StoredLine {
  size_t number = 0;
  std::string text;
  std::optional<uint64_t> past_bound;
};
// Every line of the transcript, none when there is none.
Result<std::vector<StoredLine>> read_transcript_lines(AppHandle& app, std::string_view id, std::string_view scope);

// Splits at each line feed, dropping a carriage return right before it; a
// last line without a line feed counts.
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace zv::state::session_store
