#pragma once
// A small PDF writer: A4 pages with one optional-content layer each, the
// standard Type 1 fonts in WinAnsiEncoding or embedded OpenType fonts, and
// content streams that the layout module fills with text and line operators.
// Text is always written as hexadecimal strings. Nothing is compressed.
// Embedded fonts are subsets of the glyphs drawn (Identity-H: a glyph's code
// is its number in a TrueType subset, its CID in a CFF one) with a ToUnicode
// map, so that readers and text extraction get the characters back.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "services/export_renderer/font_faces.h"
#include "services/export_renderer/text_shaper.h"
#include "services/export_renderer/opentype.h"

namespace zv::services::export_renderer::pdf_writer {

inline constexpr float kPageWidthPt = 595.2756f;
inline constexpr float kPageHeightPt = 841.8898f;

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
  // Adds an OpenType font under a face name (one already added under the
  // same name is reused).
  size_t add_embedded_font(std::string_view face_name, OpenTypeFont font);
  // Text a standard font cannot show is drawn in the style's installed
  // faces instead (see show_fallback).
  void set_fallback(size_t standard_font, font_faces::Style style);
  // Whether `utf8` needs faces beyond the font: a standard font with a
  // fallback style and a character WinAnsiEncoding lacks (control
  // characters, the no-break space and the soft hyphen do not count; the
  // standard font drops them).
  bool needs_fallback(size_t font, std::string_view utf8) const;
  // The text-showing operators (font selections, TJ arrays, marked spans
  // carrying the original text where glyphs do not map one to one) for
  // `utf8` in the fallback faces of `font`, at `size_pt`; goes between Td
  // and ET.
  std::string show_fallback(size_t font, std::string_view utf8, float size_pt);
  // How many characters show_fallback drew as placeholders, no installed
  // face having them.
  size_t placeholder_count() const { return placeholders_; }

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
    bool standard = false;
    std::optional<font_faces::Style> fallback;    // standard fonts
    std::shared_ptr<const OpenTypeFont> owned;    // add_embedded_font
    const OpenTypeFont* font = nullptr;           // embedded fonts
    const font_faces::Face* face = nullptr;       // installed faces
    std::vector<uint16_t> glyphs{0};              // slot -> glyph of the font, in order of first use
    std::unordered_map<uint16_t, uint16_t> slot;  // glyph of the font -> slot
    std::vector<std::u32string> text{U""};       // slot -> characters, for ToUnicode
    // The code that shows a slot's glyph: a TrueType subset numbers its
    // glyphs by slot, a CFF one keeps the face's CIDs.
    uint16_t code(uint16_t s) const { return font->has_cff() ? font->cid_of(glyphs[s]) : s; }
  };
  // The slot of a font's glyph, added on first use.
  uint16_t slot_of(Font& f, uint16_t glyph);
  size_t add_face(const font_faces::Face* face);
  std::string show_run(const text_shaper::Run& run, float size_pt);
  Result<std::string> save_embedded(const Font& f, size_t base, std::vector<std::string>& objects) const;

  std::string title_;
  std::vector<std::string> pages_;
  std::vector<Font> fonts_;
  text_shaper::FaceCache face_cache_;
  size_t placeholders_ = 0;
};

// The WinAnsiEncoding code of a character, or -1 when it has none.
int winansi_code(char32_t c);

}  // namespace zv::services::export_renderer::pdf_writer
