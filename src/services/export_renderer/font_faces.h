#pragma once
// The installed faces the PDF exports embed for text the standard fonts
// cannot show, found through fontconfig. Each style tries, per character,
// first the families these exports have always drawn the scripts they know
// with (so that those keep their look), a script family only for its own
// script, then every other installed face in fontconfig's order for the
// style. Faces with TrueType or CFF outlines qualify; a file is read and
// parsed once per process, on first need, and shared by every export.
#include <cstddef>
#include <memory>
#include <string>

#include "services/export_renderer/opentype.h"

struct hb_font_t;

namespace zv::services::export_renderer::font_faces {

enum class Style { Regular, Bold, Mono };

// A parsed face and its shaping handle; lives until the process ends.
struct Face {
  std::string name;  // PostScript-safe face name, unique per file and face
  std::string path;  // the file it was read from
  pdf_writer::OpenTypeFont font;
  hb_font_t* shaper = nullptr;
  ~Face();
};

// The first face of the style that has a glyph for `c`, or nullptr.
const Face* face_for(Style style, char32_t c);

// A face from any file (tests): parsed once per path and face index.
const Face* face_from_file(const std::string& path, uint32_t index = 0);

}  // namespace zv::services::export_renderer::font_faces
