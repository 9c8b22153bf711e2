#pragma once
// The CFF outlines of OpenType faces: which CID each glyph carries, and the
// program of a subset. A PDF names the glyphs of such a face by CID (the
// face's own in a CID-keyed program, the glyph number otherwise), so a subset
// keeps those names and only drops the glyphs a document does not draw.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zv::services::export_renderer::cff {

// The CID of each of `glyph_count` glyphs when `table` (a CFF table) is
// CID-keyed; empty when it is name-keyed. Fails for a malformed table.
Result<std::vector<uint16_t>> read_cids(std::string_view table, uint16_t glyph_count);

// The CFF program of the face `face` of `font_file` cut down to `glyphs`
// (and .notdef). With `keep_glyph_numbers` every glyph keeps its number
// (the dropped ones stay as empty outlines); otherwise they are renumbered
// and only the CIDs stay.
Result<std::string> subset_program(std::string_view font_file, uint32_t face, const std::vector<uint16_t>& glyphs,
                                   bool keep_glyph_numbers);

}  // namespace zv::services::export_renderer::cff
