#pragma once
// One session's interaction-log rows as export messages.
#include <optional>
#include <string_view>

#include "services/export_renderer/types.h"

namespace zv::commands::interaction_log {

// The row as a message, or none when it lacks a string direction or a
// non-negative integer timestampMs, or has a direction that maps to no role.
// A row that is no JSON object is carried as stored, with why.
std::optional<services::export_renderer::ExportMessage> map_log_row_to_export_message(std::string_view row);

}  // namespace zv::commands::interaction_log
