#pragma once
// The rendered session exports (TXT and PDF) and the pieces they are made of:
// reading a transcript into export messages and the time rules for its lines.
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/app_handle.h"
#include "base/result.h"
#include "services/export_renderer/types.h"

namespace zv {
class Dispatcher;
}

namespace zv::commands::sessions {

using services::export_renderer::ExportMessage;

// Days from 1970-01-01 in the proleptic Gregorian calendar.
int64_t ymd_to_days(int32_t year, uint32_t month, uint32_t day);

// Milliseconds from a "YYYY-MM-DDTHH:MM:SS..." text read as UTC whatever
// follows the seconds; 0 for anything shorter, unreadable or not after the
// epoch.
uint64_t created_at_ms(std::string_view text);

// One transcript line (already trimmed) as a message. A line that is no JSON
// object (an older build stored such lines) is carried as it is stored, with
// why it could not be read after "line {number}: ".
ExportMessage message_from_line(std::string_view line, size_t number);

// The session's messages in file order; no transcript is no messages.
Result<std::vector<ExportMessage>> load_session_messages(AppHandle& app, std::string_view id, std::string_view scope);

void bind_export_commands(Dispatcher& d);

}  // namespace zv::commands::sessions
