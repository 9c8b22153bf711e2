#pragma once
// The interaction log: one row of JSON text per exchange, one file per UTC
// day, stored verbatim. The core reads a row's session as JSON and its time
// by the digits after its time key; a row whose time the readers could not
// find is refused at append, so every stored row can be read back.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_handle.h"
#include "base/file_lock.h"
#include "base/fs_util.h"
#include "base/result.h"

namespace zv::state::interaction_log {

inline constexpr size_t kMaxRowBytes = 1'048'576;
// A row is appended only up to kMaxRowBytes, so a longer line is none; the
// readers pass over such a line without holding it, as a row that does not
// read.
inline constexpr fsx::LineBound kRowLine{kMaxRowBytes, "an interaction-log row"};
inline constexpr size_t kMaxRowsPerRead = 5000;

// In the vault folder, beside the audit chain's lock. Every process that
// appends to a day file, rewrites one (a session's deletion) or moves one
// (the rollover) holds it meanwhile: a rewrite renames a filtered copy over
// the file, and a row appended to the old file after it was read would be
// lost with it.
inline constexpr std::string_view kLockFileName = "interaction-log.lock";
// Waits for the lock; the vault folder must exist.
Result<fsx::FileLock> lock_day_files(AppHandle& app);

// Why a row would never be read back, or nothing: a row must be a JSON
// object whose "timestampMs" is an unsigned integer, the one the readers find.
// A row that is no JSON object is named with why and where it is not.
Status readable_row(std::string_view row);

// Whether a row belongs to the session: its "sessionId" read as JSON, or, for
// a line that is no JSON, the text `"sessionId":"<id>"`.
bool row_of_session(std::string_view line, std::string_view session_id);

// Appends one row to today's file (row and line feed in one write) once
// `readable_row` accepts it, where the readers will find it: after a last
// line left without end, however long, which is ended first; never where it
// would take the file past what the readers read whole, which refuses the
// row in words.
Status append(AppHandle& app, std::string_view row);

// Today's rows newest first (by their time; undated rows left out).
Result<std::vector<std::string>> read_tail(AppHandle& app, uint64_t limit, std::optional<uint64_t> before);

// One day's rows newest first.
Result<std::vector<std::string>> read_tail_for_date(AppHandle& app, std::string_view date, uint64_t limit,
                                                    std::optional<uint64_t> before);

// One day's rows whose time the readers cannot find (rows an older build
// stored), in file order, at most `limit`: the tails leave them out.
Result<std::vector<std::string>> undated_rows_for_date(AppHandle& app, std::string_view date, uint64_t limit);

// The session's rows of today's file in file order, at most min(limit, 5000).
Result<std::vector<std::string>> read_session(AppHandle& app, std::string_view session_id,
                                              std::optional<uint64_t> limit);

// Removes the session's rows from every day's file, hot and cold; answers
// how many rows went.
Result<uint64_t> delete_session(AppHandle& app, std::string_view session_id);

// "invalid_id_length", "invalid_id_chars" or "invalid_id_format".
Status safe_session_id(std::string_view id);

// The run of digits after the first "timestampMs": key, when it fits 64 bits.
std::optional<uint64_t> extract_timestamp_ms(std::string_view line);

}  // namespace zv::state::interaction_log
