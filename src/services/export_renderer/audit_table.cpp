/*
 * Draws the audit table piece by piece at the canvas cursor, moving it down after each piece so
 * that calls stack: the header first, then a row per entry. Neither function starts a new page, so
 * room for the next piece is the caller's concern.
 */
#include "services/export_renderer/audit_table.h"

#include "services/export_renderer/utils.h"

namespace zv::services::export_renderer::audit_table {

using namespace layout;

void draw_column_header(Canvas& c) {
  set_fill(c.layer(), kTableGrey);
  float y = c.cursor.y + 4;
  // These x positions are repeated in draw_row; move a column in both places.
  const std::pair<const char*, float> titles[] = {{"#", 14},          {"Timestamp (UTC)", 22}, {"Event Type", 64},
                                                  {"Risk", 122},       {"Ok", 137},             {"Seal Hash (16)", 147}};
  for (const auto& [title, x] : titles) write_text(c.layer(), c.fonts.bold, title, 7.5f, x, y);
  c.cursor.y += 5;
  draw_rule(c.layer(), kHeaderRuleGrey, c.cursor.y);
  c.cursor.y += 2;
}

void draw_row(Canvas& c, uint64_t number, const AuditEntry& e) {
  set_fill(c.layer(), kRowInk);
  float y = c.cursor.y + 4;
  size_t seal_end = 0;
  // Steps over at most 16 characters to find the byte where the cut falls, so a multi-byte
  // character is not split; a shorter hash is shown whole.
  for (int i = 0; i < 16 && seal_end < e.seal_hash.size(); ++i) utils::next_scalar(e.seal_hash, seal_end);
  write_text(c.layer(), c.fonts.regular, std::to_string(number), 7, 14, y);
  write_text(c.layer(), c.fonts.regular, utils::utc_timestamp(e.timestamp_ms), 7, 22, y);
  write_text(c.layer(), c.fonts.regular, utils::truncate(e.event_type, 48), 7, 64, y);
  write_text(c.layer(), c.fonts.regular, utils::to_upper(e.risk_tier), 7, 122, y);
  write_text(c.layer(), c.fonts.regular, e.approved ? "Y" : "N", 7, 137, y);
  write_text(c.layer(), c.fonts.regular, std::string_view(e.seal_hash).substr(0, seal_end), 7, 147, y);
  c.cursor.y += 4.5f;
}

}  // namespace zv::services::export_renderer::audit_table
