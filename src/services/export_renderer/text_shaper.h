#pragma once
// One line of text as positioned glyphs: each character gets the first face
// of the style that can show it (marks, joiners, spaces and punctuation stay
// with their neighbour's face when it has them), right-to-left runs are
// reordered for display, and each run is shaped (joining forms, conjuncts,
// mark placement). The result is in visual order, left to right. Nothing
// visible is dropped silently: a character no installed face can draw
// becomes a placeholder, and is counted.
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
  bool right_to_left = false;
};

// Remembers each character's face across the lines of one document.
using FaceCache = std::unordered_map<uint32_t, const font_faces::Face*>;

struct Line {
  std::vector<Run> runs;
  // Characters no face has: each is drawn as U+FFFD (or '?') from the
  // style's faces, its cluster still carrying the character itself.
  size_t placeholders = 0;
};

// A right-to-left letter of the blocks PDF readers have long known as such
// (Hebrew, Arabic, Syriac, Thaana and their presentation forms). Readers
// that put right-to-left text back in order by a table of their own start
// and end a right-to-left stretch only at such a letter: a mark, a digit or
// a letter of a newer script (N'Ko, Adlam, ...) is read with the text
// around it.
bool known_right_to_left(char32_t c);

// Control characters and the soft hyphen are dropped, as are invisible
// formatting characters (joiners, selectors, direction marks) no face has.
Line shape_line(font_faces::Style style, std::string_view utf8, FaceCache& cache);

}  // namespace zv::services::export_renderer::text_shaper
