// The installed faces behind PDF exports: which face draws what, CFF faces
// embedded as subsets, and characters no face has.
#include <fontconfig/fontconfig.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <hb.h>

#include <array>
#include <filesystem>
#include <map>

#include "base/fs_util.h"
#include "fakes/pdf_tools.h"
#include "services/export_renderer/cff.h"
#include "services/export_renderer/font_faces.h"
#include "services/export_renderer/layout.h"
#include "services/export_renderer/pdf.h"
#include "services/export_renderer/text_shaper.h"
#include "services/export_renderer/utils.h"

namespace zv::services::export_renderer {
namespace {

using ::testing::HasSubstr;
using zv::testing::PdfFile;
using zv::testing::squeeze;
using Style = font_faces::Style;

const Clock kFixedClock = [] { return uint64_t{1700000000999}; };

constexpr const char* kNoto = "/usr/share/fonts/truetype/noto/";
constexpr const char* kCjkRegular = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";

bool installed(const std::string& path) { return std::filesystem::is_regular_file(path); }

std::string utf8_of(char32_t c) {
  std::string s;
  utils::append_utf8(s, c);
  return s;
}

TEST(ExportFaces, EachScriptIsDrawnByItsFace) {
  const std::string noto = kNoto;
  struct Case {
    Style style;
    char32_t c;
    std::string file;
  } cases[] = {
      // The faces exports always used stay in place.
      {Style::Regular, U'a', noto + "NotoSans-Regular.ttf"},
      {Style::Bold, U'a', noto + "NotoSans-Bold.ttf"},
      {Style::Mono, U'a', "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"},
      {Style::Regular, U'\u0645', noto + "NotoSansArabic-Regular.ttf"},
      {Style::Bold, U'\u0645', noto + "NotoSansArabic-Bold.ttf"},
      {Style::Regular, U'\u05e9', noto + "NotoSansHebrew-Regular.ttf"},
      {Style::Regular, U'\u0e2a', noto + "NotoSansThai-Regular.ttf"},
      {Style::Regular, U'\u0928', noto + "NotoSansDevanagari-Regular.ttf"},
      {Style::Regular, U'\u4e2d', "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf"},
      {Style::Bold, U'\u4e2d', "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf"},
      {Style::Regular, U'\uc548', "/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc"},
      {Style::Regular, U'\u2605', "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"},
      // Scripts no fixed list named are found through fontconfig.
      {Style::Regular, U'\u0f40', noto + "NotoSerifTibetan-Regular.ttf"},
      {Style::Regular, U'\u0780', noto + "NotoSansThaana-Regular.ttf"},
      {Style::Bold, U'\u0780', noto + "NotoSansThaana-Bold.ttf"},
      {Style::Regular, U'\u1820', noto + "NotoSansMongolian-Regular.ttf"},
      {Style::Regular, U'\u1700', noto + "NotoSansTagalog-Regular.ttf"},
      // Pictographs, flags and skin tones all come from the monochrome face.
      {Style::Regular, U'\U0001F600', "/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf"},
      {Style::Regular, U'\U0001F1E9', "/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf"},
      {Style::Regular, U'\U0001F3FD', "/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf"},
      // CFF outlines: the Noto CJK collections.
      {Style::Regular, U'\U00020B9F', kCjkRegular},
      {Style::Bold, U'\U00020B9F', "/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(utf8_of(c.c) + " in style " + std::to_string(static_cast<int>(c.style)));
    if (!installed(c.file)) {
      ADD_FAILURE() << c.file << " is not installed (scripts/setup.sh installs it)";
      continue;
    }
    const font_faces::Face* face = font_faces::face_for(c.style, c.c);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->path, c.file);
  }
  EXPECT_EQ(font_faces::face_for(Style::Regular, U'\U0010FFFD'), nullptr);
}

// --- CFF faces ----------------------------------------------------------------

// One glyph drawn large, alone on a page, in an embedded face.
struct Drawn {
  std::string pdf;
  zv::testing::InkBox ink;
  std::string text;
};

Drawn draw_alone(const pdf_writer::OpenTypeFont& font, const std::string& text) {
  layout::Document doc("CFF");
  size_t f = doc.add_embedded_font("Face", font);
  layout::write_text(layout::Layer{&doc, 0}, f, text, 300, 40, 150);
  auto pdf = doc.save();
  if (!pdf) return {};
  PdfFile file(*pdf);
  auto check = file.check();
  EXPECT_EQ(check.status, 0) << check.out;
  return Drawn{*pdf, file.ink(1), file.text()};
}

// A combining mark is drawn by its letter's face whenever that face has it,
// though another face comes first for the mark alone: placed by that face's
// shaping, it sits on its own letter.
TEST(ExportFaces, CombiningMarksStayInTheirLettersFace) {
  struct Case {
    const char* script;
    std::u32string text;
  } cases[] = {
      {"Georgian", U"\u10d0\u0301"},
      {"Thai", U"\u0e2a\u0303"},
      {"Armenian", U"\u0561\u0308"},
      {"Cherokee", U"\u13a0\u0300"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    const font_faces::Face* letter = font_faces::face_for(Style::Regular, c.text[0]);
    const font_faces::Face* alone = font_faces::face_for(Style::Regular, c.text[1]);
    ASSERT_NE(letter, nullptr);
    // Only a mark another face would take shows the rule.
    ASSERT_NE(letter, alone);
    std::string utf8;
    for (char32_t ch : c.text) utils::append_utf8(utf8, ch);
    text_shaper::FaceCache cache;
    const auto line = text_shaper::shape_line(Style::Regular, utf8, cache);
    ASSERT_EQ(line.runs.size(), 1u);
    EXPECT_EQ(line.runs[0].face, letter) << line.runs[0].face->name;
    std::u32string drawn;
    for (const auto& cluster : line.runs[0].clusters) drawn += cluster.text;
    EXPECT_EQ(drawn, c.text);
  }
}

TEST(ExportFonts, CffFacesEmbedSubsetsThatDrawTheirOwnGlyphs) {
  // A flat glyph and an upright one: drawing the wrong glyph, or none, shows
  // in the shape of the ink.
  struct Case {
    const char* what;
    std::string path;
    uint32_t face;
    std::string flat, upright;
  } cases[] = {
      {"CID-keyed (Noto Sans CJK JP)", kCjkRegular, 0, "\u4e00", "\u4e28"},
      {"CID-keyed, another face of the collection", kCjkRegular, 3, "\u4e00", "\u4e28"},
      {"name-keyed (Nimbus Sans)", "/usr/share/fonts/opentype/urw-base35/NimbusSans-Regular.otf", 0, "\u2014",
       "l"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!installed(c.path)) {
      ADD_FAILURE() << c.path << " is not installed";
      continue;
    }
    auto font = pdf_writer::OpenTypeFont::parse(*fsx::read_file(c.path), c.face);
    ASSERT_TRUE(font.has_value()) << font.error();
    EXPECT_TRUE(font->has_cff());
    for (const auto& [text, flat] : {std::pair{c.flat, true}, std::pair{c.upright, false}}) {
      Drawn d = draw_alone(*font, text);
      ASSERT_FALSE(d.ink.empty()) << "nothing drawn for " << text;
      const int along = flat ? d.ink.width() : d.ink.height(), across = flat ? d.ink.height() : d.ink.width();
      EXPECT_GT(along, 3 * across) << text;
      EXPECT_THAT(d.text, HasSubstr(text));
      EXPECT_THAT(d.pdf, HasSubstr("/Subtype /CIDFontType0C"));
      // A subset: the faces themselves are megabytes.
      EXPECT_LT(d.pdf.size(), 16u * 1024);
      auto fonts = zv::testing::run_command("pdffonts " + zv::testing::shell_quote(PdfFile(d.pdf).path())).out;
      EXPECT_THAT(fonts, HasSubstr("CID Type 0C"));
    }
  }
}

void extend_box(void* box, float x, float y) {
  auto& b = *static_cast<std::array<int, 5>*>(box);
  b[0] = std::min(b[0], static_cast<int>(x)), b[1] = std::min(b[1], static_cast<int>(y));
  b[2] = std::max(b[2], static_cast<int>(x)), b[3] = std::max(b[3], static_cast<int>(y));
}

// The box around a glyph's outline points and its advance, as HarfBuzz
// draws it from a font file, in font units: left, bottom, right, top,
// advance.
std::array<int, 5> glyph_box(const std::string& file, uint16_t glyph) {
  hb_blob_t* blob = hb_blob_create(file.data(), static_cast<unsigned>(file.size()), HB_MEMORY_MODE_READONLY,
                                   nullptr, nullptr);
  hb_face_t* face = hb_face_create(blob, 0);
  hb_font_t* font = hb_font_create(face);
  std::array<int, 5> box{1 << 20, 1 << 20, -(1 << 20), -(1 << 20), hb_font_get_glyph_h_advance(font, glyph)};
  hb_draw_funcs_t* funcs = hb_draw_funcs_create();
  hb_draw_funcs_set_move_to_func(
      funcs, [](hb_draw_funcs_t*, void* b, hb_draw_state_t*, float x, float y, void*) { extend_box(b, x, y); },
      nullptr, nullptr);
  hb_draw_funcs_set_line_to_func(
      funcs, [](hb_draw_funcs_t*, void* b, hb_draw_state_t*, float x, float y, void*) { extend_box(b, x, y); },
      nullptr, nullptr);
  hb_draw_funcs_set_quadratic_to_func(
      funcs,
      [](hb_draw_funcs_t*, void* b, hb_draw_state_t*, float cx, float cy, float x, float y, void*) {
        extend_box(b, cx, cy), extend_box(b, x, y);
      },
      nullptr, nullptr);
  hb_font_get_glyph_shape(font, glyph, funcs, &box);
  hb_draw_funcs_destroy(funcs);
  hb_font_destroy(font);
  hb_face_destroy(face);
  hb_blob_destroy(blob);
  return box;
}

// Glyphs shaped together become one glyph of the subset made of them: each
// part stands where shaping put it, and the pen moves on by their advances.
TEST(ExportFonts, AssembledGlyphsDrawTheirPartsWhereShaped) {
  const std::string path = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  auto file = fsx::read_file(path);
  ASSERT_TRUE(file.has_value()) << path << " is not installed";
  auto font = pdf_writer::OpenTypeFont::parse(*file);
  ASSERT_TRUE(font.has_value()) << font.error();
  const uint16_t o = font->glyph_for(U'o'), acute = font->glyph_for(U'\u0301'), dot = font->glyph_for(U'.');
  // Glyph 1 is the dot alone, glyph 2 the assembly (which draws the dot too).
  const pdf_writer::GlyphAssembly assembly{{{o, 0, 0}, {acute, 120, 40}, {dot, 700, -250}}, 1500};
  const std::string subset = font->subset({0, dot, 0}, {{2, assembly}});
  std::array<int, 5> want{1 << 20, 1 << 20, -(1 << 20), -(1 << 20), 1500};
  for (const auto& part : assembly.parts) {
    const auto box = glyph_box(*file, part.glyph);
    want[0] = std::min(want[0], box[0] + part.dx), want[1] = std::min(want[1], box[1] + part.dy);
    want[2] = std::max(want[2], box[2] + part.dx), want[3] = std::max(want[3], box[3] + part.dy);
  }
  EXPECT_EQ(glyph_box(subset, 2), want);
  EXPECT_EQ(glyph_box(subset, 1), glyph_box(*file, dot));
}

std::string cff_table(const std::string& file, uint32_t face) {
  auto font = pdf_writer::OpenTypeFont::parse(file, face);
  if (!font) return {};
  hb_blob_t* blob = hb_blob_create(file.data(), static_cast<unsigned>(file.size()), HB_MEMORY_MODE_READONLY,
                                   nullptr, nullptr);
  hb_face_t* hb_face = hb_face_create(blob, face);
  hb_blob_t* table = hb_face_reference_table(hb_face, HB_TAG('C', 'F', 'F', ' '));
  unsigned length = 0;
  const char* data = hb_blob_get_data(table, &length);
  std::string out(data ? data : "", length);
  hb_blob_destroy(table);
  hb_face_destroy(hb_face);
  hb_blob_destroy(blob);
  return out;
}

TEST(ExportFonts, CffCharsetsAreReadWhole) {
  if (!installed(kCjkRegular)) GTEST_SKIP() << "no Noto CJK";
  auto file = *fsx::read_file(kCjkRegular);
  const std::string table = cff_table(file, 0);
  ASSERT_FALSE(table.empty());
  // Every glyph of this collection carries its own number as CID (ranges of
  // the format-2 charset cover all 65,535).
  auto cids = cff::read_cids(table, 65535);
  ASSERT_TRUE(cids.has_value()) << cids.error();
  ASSERT_EQ(cids->size(), 65535u);
  for (size_t g = 0; g < cids->size(); g += 97) ASSERT_EQ((*cids)[g], g);
  // A cut table is refused or read within its bounds, never past them.
  for (size_t length = 0; length < 400; ++length) (void)cff::read_cids(table.substr(0, length), 65535);
  for (size_t length = 400; length < table.size(); length = length * 3 / 2) {
    auto cut = cff::read_cids(table.substr(0, length), 65535);
    if (cut) {
      EXPECT_LE(cut->size(), 65535u);
    }
  }
  // Damaged bytes refuse the face or leave a face that still saves.
  std::string damaged = file;
  const size_t at = file.find(table.substr(0, 256));
  ASSERT_NE(at, std::string::npos);
  for (size_t i = 0; i < 2000; ++i) damaged[at + i * 7919 % table.size()] ^= 0x21;
  if (auto broken = pdf_writer::OpenTypeFont::parse(damaged, 0)) {
    layout::Document doc("Damaged");
    size_t f = doc.add_embedded_font("Damaged", *broken);
    layout::write_text(layout::Layer{&doc, 0}, f, "\u4e00\u4e8c\u4e09", 12, 14, 30);
    (void)doc.save();
  }
}

// --- characters no face has -------------------------------------------------------

TEST(ExportFonts, CharactersNoFaceHasBecomeVisibleCountedPlaceholders) {
  struct Case {
    const char* what;
    std::string text;
    size_t placeholders;
    bool ink;
  } cases[] = {
      {"private use beyond every face", "\U0010FFFD", 1, true},
      {"among Latin letters", "a\U0010FFFDb", 1, true},
      {"unassigned code points", "\u0378\u0379", 2, true},
      {"beside a CJK character", "\u4e2d\U000F0000", 1, true},
      {"invisible format characters", "\u2060\U000E0041\u200B", 0, false},
      {"plain Latin", "plain", 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    layout::Document doc("Placeholders");
    auto fonts = layout::resolve_fonts(doc);
    ASSERT_TRUE(fonts.has_value());
    layout::write_text(layout::Layer{&doc, 0}, fonts->regular, c.text, 60, 20, 100);
    EXPECT_EQ(doc.placeholder_count(), c.placeholders);
    auto pdf = doc.save();
    ASSERT_TRUE(pdf.has_value());
    PdfFile file(*pdf);
    EXPECT_EQ(file.check().status, 0);
    EXPECT_EQ(!file.ink(1).empty(), c.ink);
    // Readers still get the character the placeholder stands for.
    if (c.ink) {
      EXPECT_THAT(file.text(), HasSubstr(c.text));
    }
  }
}

// --- every script ---------------------------------------------------------------

std::string letters_only(std::string_view text) {
  std::string out = squeeze(text);
  std::erase(out, ' ');
  return out;
}

std::string reversed(std::string_view utf8) {
  std::u32string chars;
  for (size_t pos = 0; pos < utf8.size();) chars += utils::next_scalar(utf8, pos);
  std::string out;
  for (auto it = chars.rbegin(); it != chars.rend(); ++it) utils::append_utf8(out, *it);
  return out;
}

// A few letters of each script some installed outline face covers.
std::map<hb_script_t, std::string> letters_per_script() {
  FcPattern* pattern = FcPatternCreate();
  FcObjectSet* objects = FcObjectSetBuild(FC_CHARSET, FC_OUTLINE, FC_COLOR, nullptr);
  FcFontSet* fonts = FcFontList(nullptr, pattern, objects);
  FcCharSet* covered = FcCharSetCreate();
  for (int i = 0; fonts && i < fonts->nfont; ++i) {
    FcBool outline = FcFalse, color = FcFalse;
    FcCharSet* charset = nullptr;
    FcPatternGetBool(fonts->fonts[i], FC_OUTLINE, 0, &outline);
    FcPatternGetBool(fonts->fonts[i], FC_COLOR, 0, &color);
    if (outline && !color && FcPatternGetCharSet(fonts->fonts[i], FC_CHARSET, 0, &charset) == FcResultMatch)
      FcCharSetMerge(covered, charset, nullptr);
  }
  std::map<hb_script_t, std::string> out;
  std::map<hb_script_t, int> counts;
  hb_unicode_funcs_t* u = hb_unicode_funcs_get_default();
  for (char32_t c = 0x20; c < 0x40000; ++c) {
    hb_script_t script = hb_unicode_script(u, c);
    if (script == HB_SCRIPT_COMMON || script == HB_SCRIPT_INHERITED || script == HB_SCRIPT_UNKNOWN) continue;
    switch (hb_unicode_general_category(u, c)) {
      case HB_UNICODE_GENERAL_CATEGORY_LOWERCASE_LETTER:
      case HB_UNICODE_GENERAL_CATEGORY_UPPERCASE_LETTER:
      case HB_UNICODE_GENERAL_CATEGORY_OTHER_LETTER: break;
      default: continue;
    }
    if (counts[script] >= 4 || !FcCharSetHasChar(covered, c)) continue;
    out[script] += (counts[script]++ ? " " : "") + utf8_of(c);
  }
  FcCharSetDestroy(covered);
  if (fonts) FcFontSetDestroy(fonts);
  FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
  return out;
}

TEST(SessionPdfScripts, EveryScriptWithAnInstalledFaceRoundTrips) {
  const auto scripts = letters_per_script();
  // Far more than the handful a bare system has: the font packages are in.
  ASSERT_GT(scripts.size(), 60u) << "the font packages of scripts/setup.sh are not installed";
  SessionExportInput in;
  in.session_id = "s_every_script";
  for (const auto& [script, letters] : scripts) in.messages.push_back({"user", letters, 0, {}, {}});
  auto pdf = pdf::render_session_pdf(in, kFixedClock);
  ASSERT_TRUE(pdf.has_value()) << pdf.error();
  EXPECT_EQ(pdf->placeholders, 0u);
  PdfFile file(pdf->bytes);
  auto check = file.check();
  EXPECT_EQ(check.status, 0) << check.out;
  // Readers infer word gaps from glyph positions and leave right-to-left
  // scripts they do not know in display order, so only the letters and
  // their order (either way for those scripts) count.
  const std::string text = letters_only(file.text());
  for (const auto& [script, letters] : scripts) {
    char tag[5];
    hb_tag_to_string(hb_script_to_iso15924_tag(script), tag);
    const std::string want = letters_only(letters);
    const bool found = text.find(want) != std::string::npos ||
                       (hb_script_get_horizontal_direction(script) != HB_DIRECTION_LTR &&
                        text.find(reversed(want)) != std::string::npos);
    EXPECT_TRUE(found) << std::string(tag, 4) << ": " << letters;
  }
}

}  // namespace
}  // namespace zv::services::export_renderer
