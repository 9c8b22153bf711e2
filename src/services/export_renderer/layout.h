#pragma once
// Drawing primitives every PDF export is composed of. Renderers keep a cursor
// in millimetres from the top-left corner and call these with fixed positions;
// each primitive appends a fixed sequence of operators to the page's layer.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "services/export_renderer/pdf_writer.h"

namespace zv::services::export_renderer::layout {

using pdf_writer::Document;

inline constexpr float kLeftX = 14.0f;
inline constexpr float kValueX = 52.0f;
inline constexpr float kRuleEndX = 196.0f;
inline constexpr float kTopY = 16.0f;
inline constexpr float kBottomY = 281.0f;

// One page's layer of one document.
struct Layer {
  Document* doc;
  size_t page;
};

struct PageCursor {
  Layer layer;
  float y = kTopY;
};

// Handles of the three fonts of one document.
struct Fonts {
  size_t regular;
  size_t bold;
  size_t mono;
};

struct Rgb {
  uint8_t r, g, b;
};

// Millimetres from the top-left corner to PDF points.
float mm_to_pt(float mm);
float y_to_pt(float y_mm);

// BT, Tf, Td, the text as a hex string with Tj, ET. No colour, no wrapping.
// Text beyond the standard font's repertoire becomes BT, Td, then per run of
// one face Tf and its shaped glyphs, ET.
void write_text(Layer layer, size_t font, std::string_view text, float size_pt, float x_mm, float y_mm);
void set_fill(Layer layer, Rgb c);
void set_stroke(Layer layer, Rgb c);
// Bold grey "label:" at x 14 and the value (cut to 100 characters) at x 52,
// 8 pt; leaves the fill colour dark.
void write_meta_row(Layer layer, const Fonts& fonts, std::string_view label, std::string_view value, float y_mm);
// A 0.4 pt line from x 14 to x 196 at y.
void draw_rule(Layer layer, Rgb c, float y_mm);
// Appends a page and moves the cursor to its top.
void new_page(Document& doc, PageCursor& cursor);

// Regular, bold and mono: Helvetica, Helvetica-Bold and Courier, each backed
// by the installed faces of its style for text they cannot show (a line with
// such text is drawn wholly in those faces, embedded as subsets).
// Errors "Failed to resolve regular|bold|mono font".
Result<Fonts> resolve_fonts(Document& doc);

// The start of every renderer: the document, its fonts and a cursor on the
// first page.
struct Canvas {
  explicit Canvas(std::string title) : doc(std::move(title)), cursor{Layer{&doc, 0}, kTopY} {}
  Document doc;
  Fonts fonts{};
  PageCursor cursor;
  Layer layer() const { return cursor.layer; }
  void new_page() { layout::new_page(doc, cursor); }
};

}  // namespace zv::services::export_renderer::layout
