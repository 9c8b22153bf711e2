#pragma once
// Meta lines: a sealed event's payload stored next to the chain, one file
// per day that moves with the day's other files.
#include <string>
#include <string_view>
#include <vector>

#include "base/app_handle.h"
#include "base/fs_util.h"
#include "base/ipc_limits.h"
#include "base/json.h"
#include "base/result.h"

namespace zv::state::audit_meta {

// The longest meta line. Its payload is made from one call of the page, at
// most kMaxArgsBytes of text and kMaxArgsValues values; written anew, a value
// takes at most 32 bytes more than the page wrote (a number such as 1e15 is
// written out whole), and the line's own members a few dozen. A longer payload
// is refused before it is written.
inline constexpr std::size_t kMaxMetaLineBytes = kMaxArgsBytes + 32 * kMaxArgsValues + 256;
inline constexpr fsx::LineBound kMetaLine{kMaxMetaLineBytes, "an audit meta line"};

// Appends {"sealHash":..., "payload":...} to today's meta file, after ending
// a last line a killed writer left without end; the payload must be JSON
// text.
Status append_meta(AppHandle& app, std::string_view seal_hash, std::string_view payload_json);

// One day's meta lines {sealHash, payload} in file order; unreadable lines
// are skipped, a line past kMetaLine among them (passed over unheld), and a
// missing file gives none.
Result<std::vector<Json>> read_meta_for_date(AppHandle& app, std::string_view date);

}  // namespace zv::state::audit_meta
