#include "services/export_renderer/layout.h"

#include <charconv>

#include "services/export_renderer/utils.h"

namespace zv::services::export_renderer::layout {

namespace {

constexpr float kPtPerMm = 2.834646f;

// Shortest text that reads back as the same float, never in exponent form.
std::string num(float v) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, res.ptr);
}

std::string colour(Rgb c) {
  return num(c.r / 255.0f) + " " + num(c.g / 255.0f) + " " + num(c.b / 255.0f);
}

}  // namespace

float mm_to_pt(float mm) { return mm * kPtPerMm; }
float y_to_pt(float y_mm) { return (297.0f - y_mm) * kPtPerMm; }

void write_text(Layer layer, size_t font, std::string_view text, float size_pt, float x_mm, float y_mm) {
  Document& doc = *layer.doc;
  if (doc.needs_fallback(font, text)) {
    // The installed faces take the whole text, so a line keeps one look.
    doc.append(layer.page, "BT\n" + num(mm_to_pt(x_mm)) + " " + num(y_to_pt(y_mm)) + " Td\n" +
                               doc.show_fallback(font, text, size_pt) + "ET\n");
    return;
  }
  std::string ops = "BT\n/" + doc.font_resource(font) + " " + num(size_pt) + " Tf\n" + num(mm_to_pt(x_mm)) + " " +
                    num(y_to_pt(y_mm)) + " Td\n<" + doc.encode_hex(font, text) + "> Tj\nET\n";
  doc.append(layer.page, ops);
}

void set_fill(Layer layer, Rgb c) { layer.doc->append(layer.page, colour(c) + " rg\n"); }
void set_stroke(Layer layer, Rgb c) { layer.doc->append(layer.page, colour(c) + " RG\n"); }

void write_meta_row(Layer layer, const Fonts& fonts, std::string_view label, std::string_view value, float y_mm) {
  set_fill(layer, {80, 80, 80});
  write_text(layer, fonts.bold, std::string(label) + ":", 8.0f, kLeftX, y_mm);
  set_fill(layer, {20, 20, 20});
  write_text(layer, fonts.regular, utils::truncate(value, 100), 8.0f, kValueX, y_mm);
}

void draw_rule(Layer layer, Rgb c, float y_mm) {
  set_stroke(layer, c);
  std::string y = num(y_to_pt(y_mm));
  layer.doc->append(layer.page, "0.4 w\n" + num(mm_to_pt(kLeftX)) + " " + y + " m\n" + num(mm_to_pt(kRuleEndX)) +
                                    " " + y + " l\nS\n");
}

void new_page(Document& doc, PageCursor& cursor) {
  cursor.layer = Layer{&doc, doc.add_page()};
  cursor.y = kTopY;
}

Result<Fonts> resolve_fonts(Document& doc) {
  struct Candidate {
    const char* standard;
    font_faces::Style fallback;
    const char* error;
  };
  static constexpr Candidate kCandidates[] = {
      {"Helvetica", font_faces::Style::Regular, "Failed to resolve regular font"},
      {"Helvetica-Bold", font_faces::Style::Bold, "Failed to resolve bold font"},
      {"Courier", font_faces::Style::Mono, "Failed to resolve mono font"},
  };
  // No font file is looked up by a relative name: on this platform such a
  // name would resolve below the working directory. Text the standard fonts
  // show stays in them; the rest goes to the installed faces.
  size_t handles[3];
  for (int i = 0; i < 3; ++i) {
    const Candidate& c = kCandidates[i];
    auto standard = doc.add_standard_font(c.standard);
    if (!standard) return fail(c.error);
    doc.set_fallback(*standard, c.fallback);
    handles[i] = *standard;
  }
  return Fonts{handles[0], handles[1], handles[2]};
}

}  // namespace zv::services::export_renderer::layout
