#pragma once
// A small PDF writer: A4 pages with one optional-content layer each, the
// standard Type 1 fonts in WinAnsiEncoding or embedded OpenType fonts, and
// content streams that the layout module fills with text and line operators.
// Text is always written as hexadecimal strings. Nothing is compressed.
// Embedded fonts are subsets of the glyphs drawn (Identity-H) with a
// ToUnicode map, so that readers and text extraction get the characters
// back: in a TrueType subset each code stands for one glyph with the
// characters it shows there (CIDToGIDMap leads the code to its glyph), so a
// glyph drawn for different characters in different places has a code for
// each, and glyphs shaped together for some characters are drawn as one
// glyph made of them (a GlyphAssembly). A CFF subset keeps the face's CIDs
// as codes, one per glyph.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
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
    // Slot -> glyph of the font, in order of first use (0 for an assembly).
    std::vector<uint16_t> glyphs{0};
    std::unordered_map<uint16_t, uint16_t> slot;  // glyph of the font -> slot
    // TrueType: a cluster's glyphs drawn as one, by slot, and the slot of
    // each assembly (keyed by its parts' bytes).
    std::unordered_map<uint16_t, GlyphAssembly> assemblies;
    std::map<std::string, uint16_t> assembly_slot;
    // TrueType: code -> slot and the characters it stands for (code 0 is
    // .notdef); the first code of each slot; the code of a (slot, text).
    // CFF: the characters each slot stands for (its code is the glyph's CID).
    std::vector<std::pair<uint16_t, std::u32string>> codes{{0, U""}};
    std::vector<uint16_t> first_code{0};
    std::map<std::pair<uint16_t, std::u32string>, uint16_t> code_of;
    std::vector<std::optional<std::u32string>> text{std::nullopt};
  };
  // A glyph with its code, placed as shaped (font units) and its width in
  // the font (thousandths of the em).
  struct Placed {
    uint16_t code;
    int32_t x_advance, x_offset, y_offset;
    int width;
  };
  // The slot of a font's glyph, added on first use (nullopt once the font
  // has no room left).
  std::optional<uint16_t> slot_of(Font& f, uint16_t glyph);
  // The slot of one glyph made of a cluster's glyphs (TrueType faces), or
  // nullopt when they cannot be put together.
  std::optional<uint16_t> assembly_of(Font& f, std::span<const text_shaper::Glyph> glyphs);
  // The code that draws a slot standing for `text` in ToUnicode, or nullopt
  // when no code can say that (a CFF glyph already standing for other
  // characters, a text too long, the codes used up); any_code then still
  // answers a code that draws it.
  std::optional<uint16_t> code_for(Font& f, uint16_t slot, std::u32string_view text);
  uint16_t any_code(Font& f, uint16_t slot);
  int slot_width(const Font& f, uint16_t slot) const;
  // Appends the codes that draw a cluster; whether one code stands for
  // exactly its text.
  bool place_cluster(Font& f, const text_shaper::Cluster& cluster, std::vector<Placed>& out);
  bool place_glyphs(Font& f, std::span<const text_shaper::Glyph> glyphs, std::u32string_view text,
                    std::vector<Placed>& out);
  size_t add_face(const font_faces::Face* face);
  // `left_to_right_follows`: the next run on the line, to the right, is
  // left to right.
  std::string show_run(const text_shaper::Run& run, float size_pt, bool left_to_right_follows);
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
