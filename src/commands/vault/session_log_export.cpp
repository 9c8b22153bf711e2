/*
 * Turns one stored interaction-log row into a message for the export renderer. The direction and
 * timestamp decide whether a row that parses as an object is exported at all, and the direction
 * then picks the role. Content and model name are optional extras: a missing or wrongly typed one
 * leaves the field at its default and does not drop the row.
 */
#include "commands/vault/session_log_export.h"

#include "base/json.h"
#include "base/json_lines.h"

namespace zv::commands::interaction_log {

std::optional<services::export_renderer::ExportMessage> map_log_row_to_export_message(std::string_view row) {
  Json value = parse_or_discarded(row);
  // A row an older build stored unreadable is carried as it is stored.
  if (!value.is_object()) return services::export_renderer::unreadable_message(row, not_json_object(row));
  auto direction = value.find("direction");
  auto ts = value.find("timestampMs");
  if (direction == value.end() || !direction->is_string() || ts == value.end()) return std::nullopt;
  uint64_t timestamp;
  // A timestamp that is a string, a negative integer or a float such as 1.5 fits neither branch
  // and drops the row.
  if (ts->is_number_unsigned()) {
    timestamp = ts->get<uint64_t>();
  } else if (ts->is_number_integer() && ts->get<int64_t>() >= 0) {
    timestamp = static_cast<uint64_t>(ts->get<int64_t>());
  } else {
    return std::nullopt;
  }
  const std::string& dir = direction->get_ref<const std::string&>();
  services::export_renderer::ExportMessage m;
  if (dir == "user_to_local" || dir == "user_to_api") {
    m.role = "user";
  } else if (dir == "local_to_user" || dir == "api_to_local") {
    m.role = "assistant";
  } else if (dir == "rag_retrieval") {
    m.role = "rag";
  } else if (dir == "scrubber_redaction") {
    m.role = "system";
  } else {
    return std::nullopt;
  }
  if (auto c = value.find("content"); c != value.end() && c->is_string()) m.content = c->get<std::string>();
  // The tag goes in front of whatever content was found, so a retrieval row without string content
  // still exports the tag line.
  if (dir == "rag_retrieval") m.content = "[RAG context]\n" + m.content;
  m.timestamp_ms = timestamp;
  if (auto model = value.find("model"); model != value.end() && model->is_object()) {
    auto name = model->find("name");
    if (name != model->end() && name->is_string() && !name->get_ref<const std::string&>().empty())
      m.model_name = name->get<std::string>();
  }
  return m;
}

}  // namespace zv::commands::interaction_log
