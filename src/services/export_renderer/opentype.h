#pragma once
// OpenType font files, single or in a collection, with TrueType (glyf) or
// CFF outlines: enough to map characters to glyphs, size the glyphs and
// write a subset that holds only the glyphs a document draws. Every read is
// bounds-checked; a malformed file is an error, never a crash.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.h"

namespace zv::services::export_renderer::pdf_writer {

// A glyph a TrueType subset draws from glyphs of the font, each moved by
// (dx, dy) font units from the glyph's origin; the pen then moves on by
// `advance`. Glyphs shaped together (a letter and its marks drawn from
// several glyphs) become one glyph that way, with one code in a PDF.
struct GlyphAssembly {
  struct Part {
    uint16_t glyph;
    int16_t dx, dy;
  };
  std::vector<Part> parts;
  uint16_t advance = 0;
};

class OpenTypeFont {
 public:
  // `face` picks the face of a collection (.ttc); plain files have only 0.
  static Result<OpenTypeFont> parse(std::string bytes, uint32_t face = 0);
  // 0 when the font has no glyph for the character.
  uint16_t glyph_for(char32_t c) const;
  // Advance width in thousandths of the em.
  int width_of(uint16_t glyph) const;
  uint16_t glyph_count() const { return static_cast<uint16_t>(advances.size()); }
  // Whether the outlines are CFF rather than TrueType.
  bool has_cff() const { return cff_.length != 0; }
  // How a content stream names a glyph of a CFF face: its CID when the face
  // is CID-keyed, else the glyph itself.
  uint16_t cid_of(uint16_t glyph) const;

  // TrueType: a standalone font file holding `glyphs` (old identifiers)
  // renumbered in that order, so glyph i of the subset is glyphs[i];
  // glyphs[0] should be 0 (.notdef). Glyph i is `assemblies`' entry for i
  // where it has one (glyphs[i] is then not looked at). Components of
  // composite glyphs and assemblies are appended after them.
  std::string subset(std::vector<uint16_t> glyphs,
                     const std::unordered_map<uint16_t, GlyphAssembly>& assemblies = {}) const;
  // CFF: the CFF program of a subset holding `glyphs`, in which each glyph
  // is still found under cid_of.
  Result<std::string> cff_subset(const std::vector<uint16_t>& glyphs) const;

  std::string bytes;
  uint32_t face = 0;  // in the collection
  uint16_t units_per_em = 1000;
  int16_t bbox[4] = {0, 0, 0, 0};
  int16_t ascent = 0, descent = 0;
  std::vector<uint16_t> advances;

 private:
  struct Range {
    uint32_t first, last;
    uint32_t glyph_start;   // format 12: glyph of `first`
    int32_t delta;          // format 4: idDelta
    uint32_t range_offset;  // format 4: byte position of idRangeOffset's target, 0 when unused
  };
  struct Table {
    uint32_t offset = 0, length = 0;
  };
  Status read_metrics();
  Status read_cmap(const Table& cmap);
  std::string_view glyph_data(uint16_t glyph) const;
  std::string assembled_glyph(const GlyphAssembly& assembly,
                              const std::unordered_map<uint16_t, uint16_t>& renumber) const;
  int16_t left_bearing(uint16_t glyph) const;

  bool format12_ = false;
  std::vector<Range> ranges_;  // sorted by `first`
  Table head_, hhea_, maxp_, hmtx_, loca_, glyf_, cvt_, fpgm_, prep_, cff_;
  std::vector<uint16_t> cids_;  // glyph -> CID; empty unless CID-keyed
  uint16_t num_hmetrics_ = 0;
  bool long_loca_ = false;
};

}  // namespace zv::services::export_renderer::pdf_writer
