#pragma once
// TrueType (glyf-outlined) font files, single or in a collection: enough to
// map characters to glyphs, size the glyphs and write a subset that holds
// only the glyphs a document draws. Every read is bounds-checked; a malformed
// file is an error, never a crash.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zv::services::export_renderer::pdf_writer {

class TrueTypeFont {
 public:
  // `face` picks the face of a collection (.ttc); plain files have only 0.
  static Result<TrueTypeFont> parse(std::string bytes, uint32_t face = 0);
  // 0 when the font has no glyph for the character.
  uint16_t glyph_for(char32_t c) const;
  // Advance width in thousandths of the em.
  int width_of(uint16_t glyph) const;
  uint16_t glyph_count() const { return static_cast<uint16_t>(advances.size()); }

  // A standalone font file holding `glyphs` (old identifiers) renumbered in
  // that order, so glyph i of the subset is glyphs[i]; glyphs[0] should be 0
  // (.notdef). Components of composite glyphs are appended after them.
  std::string subset(std::vector<uint16_t> glyphs) const;

  std::string bytes;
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
  std::string_view glyph_data(uint16_t glyph) const;
  int16_t left_bearing(uint16_t glyph) const;

  bool format12_ = false;
  std::vector<Range> ranges_;  // sorted by `first`
  Table head_, hhea_, maxp_, hmtx_, loca_, glyf_, cvt_, fpgm_, prep_;
  uint16_t num_hmetrics_ = 0;
  bool long_loca_ = false;
};

}  // namespace zv::services::export_renderer::pdf_writer
