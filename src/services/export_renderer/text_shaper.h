#pragma once
// One line of text as positioned glyphs: each character gets the first face
// of the style that can show it (marks, joiners, spaces and punctuation stay
// with their neighbour's face when it has them), right-to-left runs are
// reordered for display, and each run is shaped (joining forms, conjuncts,
// mark placement). The result is in visual order, left to right.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "services/export_renderer/font_faces.h"

namespace zv::services::export_renderer::text_shaper {

struct Glyph {
  uint16_t id;  // in the face
  // In font units.
  int32_t x_advance, x_offset, y_offset;
};

// The glyphs that together show `text`: one or more characters, in logical
// order, or in display order within a right-to-left run.
struct Cluster {
  std::u32string text;
  std::vector<Glyph> glyphs;
};

struct Run {
  const font_faces::Face* face;
  std::vector<Cluster> clusters;
};

// Remembers each character's face across the lines of one document.
using FaceCache = std::unordered_map<uint32_t, const font_faces::Face*>;

// Characters no face has are dropped, as are control characters and the
// soft hyphen.
std::vector<Run> shape_line(font_faces::Style style, std::string_view utf8, FaceCache& cache);

}  // namespace zv::services::export_renderer::text_shaper
