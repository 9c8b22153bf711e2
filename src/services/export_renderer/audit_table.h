#pragma once
// The entry table both audit PDFs share: its column header and one row.
#include <string_view>

#include "services/export_renderer/layout.h"
#include "services/export_renderer/types.h"

namespace zv::services::export_renderer::audit_table {

inline constexpr layout::Rgb kTableGrey{60, 60, 60};
inline constexpr layout::Rgb kHeaderRuleGrey{80, 80, 80};
inline constexpr layout::Rgb kRowInk{20, 20, 20};

// The column titles at y + 4 and a rule at y + 5; the cursor moves by 7.
void draw_column_header(layout::Canvas& c);
// One entry at cursor + 4; the cursor moves by 4.5.
void draw_row(layout::Canvas& c, uint64_t number, const AuditEntry& e);

}  // namespace zv::services::export_renderer::audit_table
