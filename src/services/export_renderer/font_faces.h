#pragma once
// The installed faces the PDF exports embed for text the standard fonts
// cannot show. Each style has a fixed list of TrueType files from the
// distribution's font packages, tried in order per character; a file is read
// and parsed once per process, on first need, and shared by every export.
#include <cstddef>
#include <memory>
#include <string>

#include "services/export_renderer/truetype.h"

struct hb_font_t;

namespace zv::services::export_renderer::font_faces {

enum class Style { Regular, Bold, Mono };

// A parsed face and its shaping handle; lives until the process ends.
struct Face {
  std::string name;  // PostScript-safe face name, unique per file and face
  pdf_writer::TrueTypeFont ttf;
  hb_font_t* shaper = nullptr;
  ~Face();
};

// The number of candidate faces of a style.
size_t chain_length(Style style);
// The i-th candidate, or nullptr when that file is absent or unusable.
const Face* face_at(Style style, size_t i);

// The first candidate that has a glyph for `c`, or nullptr.
const Face* face_for(Style style, char32_t c);

// A face from any file (tests): parsed once per path and face index.
const Face* face_from_file(const std::string& path, uint32_t index = 0);

}  // namespace zv::services::export_renderer::font_faces
