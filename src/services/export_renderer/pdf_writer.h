#pragma once
// A small PDF writer: A4 pages with one optional-content layer each, the
// standard Type 1 fonts in WinAnsiEncoding or embedded TrueType fonts, and
// content streams that the layout module fills with text and line operators.
// Text is always written as hexadecimal strings. Nothing is compressed.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"

namespace zv::services::export_renderer::pdf_writer {

inline constexpr float kPageWidthPt = 595.2756f;
inline constexpr float kPageHeightPt = 841.8898f;

// A parsed TrueType font: enough to map characters to glyphs, size the glyphs
// and embed the file. Every read is bounds-checked; a malformed file is an
// error, never a crash.
class TrueTypeFont {
 public:
  static Result<TrueTypeFont> parse(std::string bytes);
  // 0 when the font has no glyph for the character.
  uint16_t glyph_for(char32_t c) const;
  // Advance width in thousandths of the em.
  int width_of(uint16_t glyph) const;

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
  bool format12_ = false;
  std::vector<Range> ranges_;
  size_t cmap_base_ = 0;
};

class Document {
 public:
  // The first page exists from the start.
  explicit Document(std::string title);
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  // Appends an A4 page and answers its index.
  size_t add_page();
  size_t page_count() const { return pages_.size(); }

  // Adds a standard Type 1 font (Helvetica, Helvetica-Bold, Courier, ...) or
  // answers the one already added under that name. Fails for a name that is
  // not one of the fourteen standard fonts.
  Result<size_t> add_standard_font(std::string_view base_font);
  // Adds a TrueType font under a face name (one already added under the
  // same name is reused).
  size_t add_truetype_font(std::string_view face_name, TrueTypeFont font);

  // The resource name of a font ("F1", ...).
  std::string font_resource(size_t font) const;
  // The bytes of `utf8` in the font's encoding, as the body of a hex string;
  // characters the font cannot show are dropped.
  std::string encode_hex(size_t font, std::string_view utf8);

  // Appends operators to a page's content stream.
  void append(size_t page, std::string_view ops);

  // The finished file.
  Result<std::string> save() const;

 private:
  struct Font {
    std::string name;
    bool standard;
    std::unique_ptr<TrueTypeFont> ttf;
    std::vector<std::pair<uint16_t, char32_t>> used;  // glyph -> character, for ToUnicode
  };
  std::string title_;
  std::vector<std::string> pages_;
  std::vector<Font> fonts_;
};

// The WinAnsiEncoding code of a character, or -1 when it has none.
int winansi_code(char32_t c);

}  // namespace zv::services::export_renderer::pdf_writer
