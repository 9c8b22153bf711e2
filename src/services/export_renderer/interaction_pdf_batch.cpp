/*
 * Draws a month of logged interactions through the layout primitives and returns the saved PDF
 * bytes. The summary goes on the first page at fixed heights; the interactions and the footer then
 * flow down from the second page, sharing the canvas cursor. The drawing steps hold a reference to
 * the cursor's height, so a page break moves it back to the top without further work. A stored row
 * is JSON text that view_of() turns into a header and a body just before it is drawn.
 */
#include "services/export_renderer/interaction_pdf_batch.h"

#include "services/export_renderer/strfmt.h"
#include <optional>

#include "base/json.h"
#include "base/json_lines.h"
#include "services/export_renderer/layout.h"
#include "services/export_renderer/utils.h"

namespace zv::services::export_renderer::interaction_pdf_batch {

namespace {

constexpr layout::Rgb kVaultBlue{20, 80, 160};
constexpr layout::Rgb kBrandRed{180, 20, 20};
constexpr layout::Rgb kDarkGrey{40, 40, 40};
constexpr layout::Rgb kNoticeGrey{70, 70, 70};
constexpr layout::Rgb kDayGrey{60, 60, 60};
constexpr layout::Rgb kRowHeader{40, 40, 100};
constexpr layout::Rgb kRowInk{30, 30, 30};
constexpr layout::Rgb kFooterGrey{100, 100, 100};

// The 500 characters named here are the cut view_of() makes; change both together.
constexpr const char* kPrivacyNotice =
    "This document contains your AI interaction content for the month shown above. It is a local export generated "
    "by Zarn Vantor (Tamberlin Systems) and was never transmitted outside your device. Store this file securely and "
    "do not share it with untrusted parties. Content is truncated at 500 characters per entry; full content is "
    "available in the source JSONL files.";

std::optional<uint64_t> non_negative(const Json& v) {
  // Asked first because a value above the signed 64-bit range would not survive the signed read
  // below. Floats, strings and negative numbers give nothing.
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer() && v.get<int64_t>() >= 0) return static_cast<uint64_t>(v.get<int64_t>());
  return std::nullopt;
}

// The first key's value when present (whatever it holds), else the second's.
std::optional<uint64_t> count_of(const Json& row, const char* first, const char* second) {
  auto it = row.find(first);
  if (it == row.end()) it = row.find(second);
  if (it == row.end()) return std::nullopt;
  return non_negative(*it);
}

struct RowView {
  std::string header;
  std::string body;
};

RowView view_of(std::string_view text) {
  Json row = parse_or_discarded(text);
  // A row an older build stored unreadable shows as stored, with why.
  if (!row.is_object())
    return RowView{utils::truncate("[unreadable]  " + not_json_object(text), 120), utils::truncate(text, 500)};
  std::string time = "--:--:--";
  if (auto it = row.find("timestampMs"); it != row.end()) {
    if (auto ms = non_negative(*it)) time = utils::utc_timestamp(*ms);
  }
  std::string direction = "unknown";
  if (auto it = row.find("direction"); it != row.end() && it->is_string()) direction = it->get<std::string>();
  std::vector<std::string> metrics;
  if (auto d = count_of(row, "durationMs", "latencyMs")) metrics.push_back(fmt("{}ms", *d));
  if (auto t = count_of(row, "tokenCount", "tokens")) metrics.push_back(fmt("{} tok", *t));
  std::string suffix;
  // With 120 ms and 45 tokens the suffix reads "  (120ms, 45 tok)"; with tokens alone, "  (45
  // tok)".
  if (!metrics.empty()) suffix = "  (" + metrics[0] + (metrics.size() > 1 ? ", " + metrics[1] : "") + ")";
  std::string body = "[no content]";
  // The first of the two keys that holds a string wins, even an empty one; a non-string "content"
  // lets "text" have its turn.
  for (const char* key : {"content", "text"}) {
    auto it = row.find(key);
    if (it != row.end() && it->is_string()) {
      body = utils::truncate(it->get<std::string>(), 500);
      break;
    }
  }
  return RowView{fmt("[{} UTC]  {}{}", time, direction, suffix), std::move(body)};
}


void draw_summary(layout::Canvas& c, const InteractionBatchPdfInput& input, const Clock& clock) {
  using namespace layout;
  const Fonts& f = c.fonts;
  float& y = c.cursor.y;
  set_fill(c.layer(), kVaultBlue);
  write_text(c.layer(), f.bold, "ZARN VANTOR", 18, kLeftX, 24);
  set_fill(c.layer(), kDarkGrey);
  write_text(c.layer(), f.bold, "Interaction Log Export -- Vault B (Month Scope)", 11, kLeftX, 35);
  draw_rule(c.layer(), kVaultBlue, 39);
  const std::pair<const char*, std::string> summary[] = {
      {"Month", input.month_label},
      {"Days covered", std::to_string(input.sections.size())},
      {"Total rows", std::to_string(input.total_rows)},
      {"Generated", utils::utc_timestamp(clock()) + " UTC"},
      {"App", "Zarn Vantor v" + input.app_version},
  };
  // Five rows at 47, 52, 57, 62 and 67 mm end just above the rule at 71; a sixth would land at 72,
  // past it.
  float row_y = 47;
  for (const auto& [label, value] : summary) {
    write_meta_row(c.layer(), f, label, value, row_y);
    row_y += 5;
  }
  draw_rule(c.layer(), kVaultBlue, 71);
  set_fill(c.layer(), kBrandRed);
  write_text(c.layer(), f.bold, "PRIVACY NOTICE", 8.5f, kLeftX, 79);
  set_fill(c.layer(), kNoticeGrey);
  y = 81;
  for (const auto& line : utils::wrap_text(kPrivacyNotice, 95)) {
    write_text(c.layer(), f.regular, line, 8, kLeftX, y + 3.5f);
    y += 4;
  }
}

void draw_interactions(layout::Canvas& c, const InteractionBatchPdfInput& input) {
  using namespace layout;
  const Fonts& f = c.fonts;
  float& y = c.cursor.y;
  set_fill(c.layer(), kVaultBlue);
  // The order promised in the heading is the caller's: sections and rows are drawn as they come,
  // and the total is taken from the input, not counted.
  write_text(c.layer(), f.bold,
             fmt("INTERACTIONS -- {} DAYS, {} TOTAL (oldest first)", input.sections.size(), input.total_rows),
             10, kLeftX, y + 5);
  y += 9;
  for (const auto& section : input.sections) {
    if (y + 12 > kBottomY) c.new_page();
    set_fill(c.layer(), kDayGrey);
    write_text(c.layer(), f.bold, fmt("--- {}  ({} interactions) ---", section.date, section.rows.size()), 8,
               kLeftX, y + 4);
    y += 6;
    draw_rule(c.layer(), kDayGrey, y);
    y += 3;
    for (const auto& text : section.rows) {
      RowView row = view_of(text);
      // Wrapped before anything is drawn, because the line count decides the page break: ten lines
      // need 38 + 5 + 3 = 46 mm, so a row starting below 235 mm moves to a new page.
      auto lines = utils::wrap_text(row.body, 90);
      // Keeps a row on one page when it fits there.
      if (y + (static_cast<float>(lines.size()) * 3.8f + 5 + 3) > kBottomY) c.new_page();
      set_fill(c.layer(), kRowHeader);
      write_text(c.layer(), f.bold, row.header, 7, kLeftX, y + 4);
      y += 5;
      for (const auto& line : lines) {
        // Applies to a row taller than a page; its rest goes on at the top without the header.
        if (y + 5 > kBottomY) c.new_page();
        // Set again for each line, since a new page starts with the default black and the colour
        // chosen on the page before does not carry over.
        set_fill(c.layer(), kRowInk);
        write_text(c.layer(), f.regular, line, 7, 17, y + 3.5f);
        y += 3.8f;
      }
      y += 3;
    }
    y += 2;
  }
}

void draw_footer(layout::Canvas& c, const InteractionBatchPdfInput& input) {
  using namespace layout;
  const Fonts& f = c.fonts;
  float& y = c.cursor.y;
  // Checked once, before the rule, so that the rule and both lines stay on one page.
  if (y + 14 > kBottomY) c.new_page();
  y += 4;
  draw_rule(c.layer(), kVaultBlue, y);
  y += 4;
  set_fill(c.layer(), kFooterGrey);
  write_text(c.layer(), f.regular, "CONFIDENTIAL -- Local device export. Content never transmitted by Zarn Vantor.", 7,
             kLeftX, y + 3);
  write_text(c.layer(), f.regular, fmt("Generated by Zarn Vantor v{} (Tamberlin Systems)", input.app_version),
             7, kLeftX, y + 8);
}

}  // namespace

Result<std::string> render_interaction_batch_pdf(const InteractionBatchPdfInput& input, const Clock& clock) {
  layout::Canvas c("Zarn Vantor Interaction Log Export");
  // The handles belong to this document, so they are resolved before the first text is drawn; a
  // failure ends the export.
  ZV_TRY(fonts, layout::resolve_fonts(c.doc));
  c.fonts = fonts;
  draw_summary(c, input, clock);
  // The interactions start on a page of their own, and the cursor goes back to the top, dropping
  // the height the notice ended at.
  c.new_page();
  draw_interactions(c, input);
  draw_footer(c, input);
  auto bytes = c.doc.save();
  if (!bytes) return fail("Interaction batch PDF save failed: " + bytes.error());
  return bytes;
}

}  // namespace zv::services::export_renderer::interaction_pdf_batch
