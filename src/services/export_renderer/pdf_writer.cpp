#include "services/export_renderer/pdf_writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include "services/export_renderer/strfmt.h"
#include <map>

#include "services/export_renderer/utils.h"

namespace zv::services::export_renderer::pdf_writer {

namespace {

// WinAnsiEncoding codes 0x80..0x9F; the unassigned codes stand for the bullet.
constexpr std::array<char16_t, 32> kWinAnsiHigh = {
    0x20AC, 0x2022, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x2022, 0x017D, 0x2022, 0x2022, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x2022, 0x017E, 0x0178};

constexpr std::array<std::string_view, 14> kStandardFonts = {
    "Times-Roman", "Times-Bold",  "Times-Italic",          "Times-BoldItalic", "Helvetica",
    "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique", "Courier",  "Courier-Bold",
    "Courier-Oblique", "Courier-BoldOblique", "Symbol", "ZapfDingbats"};

// Big-endian reads that fail softly past the end.
struct Reader {
  std::string_view b;
  bool ok = true;
  uint32_t u(size_t at, int n) {
    if (at + n > b.size() || at + n < at) {
      ok = false;
      return 0;
    }
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
  }
  uint16_t u16(size_t at) { return static_cast<uint16_t>(u(at, 2)); }
  int16_t i16(size_t at) { return static_cast<int16_t>(u(at, 2)); }
  uint32_t u32(size_t at) { return u(at, 4); }
};

std::string printf_text(const char* pattern, unsigned long long v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, pattern, v);
  return buf;
}

std::string hex4(uint32_t v) { return printf_text("%04llX", v); }

// A PDF name token from arbitrary text: anything unusual becomes '-'.
std::string pdf_name(std::string_view s) {
  std::string out;
  for (char c : s) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    out += plain ? c : '-';
  }
  return out.empty() ? "Font" : out;
}

std::string literal_string(std::string_view s) {
  std::string out = "(";
  for (char c : s) {
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '(' || c == ')' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u >= 0x7F) {
      out += printf_text("\\%03llo", u);
    } else {
      out += c;
    }
  }
  return out + ")";
}

// A document text string: ASCII as is, anything else as UTF-16BE.
std::string text_string(std::string_view s) {
  bool ascii = std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) return literal_string(s);
  std::string out = "<FEFF";
  for (size_t pos = 0; pos < s.size();) {
    char32_t c = utils::next_scalar(s, pos);
    if (c >= 0x10000) {
      c -= 0x10000;
      out += hex4(0xD800 + (c >> 10)) + hex4(0xDC00 + (c & 0x3FF));
    } else {
      out += hex4(c);
    }
  }
  return out + ">";
}

}  // namespace

int winansi_code(char32_t c) {
  if (c >= 0x20 && c <= 0x7E) return static_cast<int>(c);
  if (c == 0x2022) return 0x7F;
  for (size_t i = 0; i < kWinAnsiHigh.size(); ++i) {
    if (kWinAnsiHigh[i] == c) return static_cast<int>(0x80 + i);
  }
  if (c >= 0xA1 && c <= 0xFF && c != 0xAD) return static_cast<int>(c);
  return -1;
}

// --- TrueType -------------------------------------------------------------

Result<TrueTypeFont> TrueTypeFont::parse(std::string bytes) {
  TrueTypeFont f;
  Reader r{bytes};
  uint32_t version = r.u32(0);
  if (!r.ok || (version != 0x00010000 && version != 0x74727565)) return fail("not a TrueType font");
  uint16_t num_tables = r.u16(4);
  std::map<std::string, std::pair<uint32_t, uint32_t>> tables;
  for (uint16_t i = 0; i < num_tables; ++i) {
    size_t rec = 12 + 16 * static_cast<size_t>(i);
    uint32_t off = r.u32(rec + 8), len = r.u32(rec + 12);
    if (!r.ok) return fail("truncated table directory");
    if (static_cast<uint64_t>(off) + len > bytes.size()) return fail("table outside the file");
    tables[std::string(bytes.substr(rec, 4))] = {off, len};
  }
  for (const char* need : {"cmap", "head", "hhea", "hmtx", "maxp", "glyf", "loca"}) {
    if (!tables.count(need)) return fail(std::string("missing table ") + need);
  }
  size_t head = tables["head"].first, hhea = tables["hhea"].first, maxp = tables["maxp"].first;
  f.units_per_em = r.u16(head + 18);
  for (int i = 0; i < 4; ++i) f.bbox[i] = r.i16(head + 36 + 2 * i);
  f.ascent = r.i16(hhea + 4);
  f.descent = r.i16(hhea + 6);
  uint16_t num_hmetrics = r.u16(hhea + 34);
  uint16_t num_glyphs = r.u16(maxp + 4);
  if (!r.ok || f.units_per_em == 0 || num_hmetrics == 0) return fail("bad font header");
  auto [hmtx, hmtx_len] = tables["hmtx"];
  if (static_cast<size_t>(num_hmetrics) * 4 > hmtx_len) return fail("bad metrics table");
  for (uint16_t g = 0; g < std::max(num_glyphs, num_hmetrics); ++g) {
    f.advances.push_back(r.u16(hmtx + 4 * static_cast<size_t>(std::min<uint16_t>(g, num_hmetrics - 1))));
  }

  // Prefer a full-repertoire (format 12) Unicode subtable, else a BMP one.
  size_t cmap = tables["cmap"].first;
  uint16_t n_sub = r.u16(cmap + 2);
  size_t best = 0;
  int best_rank = 0;
  for (uint16_t i = 0; i < n_sub; ++i) {
    uint16_t platform = r.u16(cmap + 4 + 8 * i), encoding = r.u16(cmap + 6 + 8 * i);
    size_t sub = cmap + r.u32(cmap + 8 + 8 * i);
    uint16_t format = r.u16(sub);
    if (!r.ok) return fail("bad character map");
    int rank = 0;
    bool unicode = platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10));
    if (unicode && format == 12) rank = 2;
    if (unicode && format == 4) rank = 1;
    if (rank > best_rank) best = sub, best_rank = rank;
  }
  if (best_rank == 0) return fail("no Unicode character map");
  f.cmap_base_ = best;
  if (best_rank == 2) {
    f.format12_ = true;
    uint32_t groups = r.u32(best + 12);
    if (!r.ok || groups > bytes.size() / 12) return fail("bad character map");
    for (uint32_t i = 0; i < groups; ++i) {
      size_t g = best + 16 + 12 * static_cast<size_t>(i);
      f.ranges_.push_back(Range{r.u32(g), r.u32(g + 4), r.u32(g + 8), 0, 0});
    }
  } else {
    uint16_t segs = r.u16(best + 6) / 2;
    size_t ends = best + 14, starts = ends + 2 * segs + 2, deltas = starts + 2 * segs, offsets = deltas + 2 * segs;
    for (uint16_t i = 0; i < segs; ++i) {
      uint16_t ro = r.u16(offsets + 2 * i);
      f.ranges_.push_back(Range{r.u16(starts + 2 * i), r.u16(ends + 2 * i), 0, r.i16(deltas + 2 * i),
                                ro ? static_cast<uint32_t>(offsets + 2 * i + ro) : 0});
    }
  }
  if (!r.ok) return fail("bad character map");
  f.bytes = std::move(bytes);
  return f;
}

uint16_t TrueTypeFont::glyph_for(char32_t c) const {
  Reader r{bytes};
  for (const auto& range : ranges_) {
    if (c < range.first || c > range.last) continue;
    uint32_t glyph;
    if (format12_) {
      glyph = range.glyph_start + (c - range.first);
    } else if (range.range_offset == 0) {
      glyph = (c + static_cast<uint32_t>(range.delta)) & 0xFFFF;
    } else {
      glyph = r.u16(range.range_offset + 2 * (c - range.first));
      if (!r.ok) return 0;
      if (glyph != 0) glyph = (glyph + static_cast<uint32_t>(range.delta)) & 0xFFFF;
    }
    return glyph < advances.size() ? static_cast<uint16_t>(glyph) : 0;
  }
  return 0;
}

int TrueTypeFont::width_of(uint16_t glyph) const {
  if (glyph >= advances.size()) return 0;
  return static_cast<int>(advances[glyph] * 1000L / units_per_em);
}

// --- Document ---------------------------------------------------------------

Document::Document(std::string title) : title_(std::move(title)) { pages_.emplace_back(); }

size_t Document::add_page() {
  pages_.emplace_back();
  return pages_.size() - 1;
}

Result<size_t> Document::add_standard_font(std::string_view base_font) {
  if (std::find(kStandardFonts.begin(), kStandardFonts.end(), base_font) == kStandardFonts.end())
    return fail(fmt("{} is not a standard font", base_font));
  for (size_t i = 0; i < fonts_.size(); ++i) {
    if (fonts_[i].standard && fonts_[i].name == base_font) return i;
  }
  fonts_.push_back(Font{std::string(base_font), true, nullptr, {}});
  return fonts_.size() - 1;
}

size_t Document::add_truetype_font(std::string_view face_name, TrueTypeFont font) {
  std::string name = pdf_name(face_name);
  for (size_t i = 0; i < fonts_.size(); ++i) {
    if (!fonts_[i].standard && fonts_[i].name == name) return i;
  }
  fonts_.push_back(Font{name, false, std::make_unique<TrueTypeFont>(std::move(font)), {}});
  return fonts_.size() - 1;
}

std::string Document::font_resource(size_t font) const { return fmt("F{}", font + 1); }

std::string Document::encode_hex(size_t font, std::string_view utf8) {
  Font& f = fonts_.at(font);
  std::string out;
  for (size_t pos = 0; pos < utf8.size();) {
    char32_t c = utils::next_scalar(utf8, pos);
    if (f.standard) {
      int code = winansi_code(c);
      if (code >= 0) out += printf_text("%02llX", static_cast<unsigned>(code));
      continue;
    }
    uint16_t glyph = f.ttf->glyph_for(c);
    if (glyph == 0) continue;
    auto it = std::lower_bound(f.used.begin(), f.used.end(), std::pair<uint16_t, char32_t>{glyph, 0},
                               [](const auto& a, const auto& b) { return a.first < b.first; });
    if (it == f.used.end() || it->first != glyph) f.used.insert(it, {glyph, c});
    out += hex4(glyph);
  }
  return out;
}

void Document::append(size_t page, std::string_view ops) { pages_.at(page) += ops; }

namespace {

// The ToUnicode map of a subset font: each glyph used to the character it
// shows, in blocks of at most 100.
std::string to_unicode_cmap(const std::vector<std::pair<uint16_t, char32_t>>& used) {
  std::string cmap =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
      "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
  for (size_t i = 0; i < used.size(); i += 100) {
    size_t n = std::min<size_t>(100, used.size() - i);
    cmap += fmt("{} beginbfchar\n", n);
    for (size_t j = i; j < i + n; ++j) {
      char32_t c = used[j].second;
      std::string dst = c >= 0x10000 ? hex4(0xD800 + ((c - 0x10000) >> 10)) + hex4(0xDC00 + ((c - 0x10000) & 0x3FF))
                                     : hex4(c);
      cmap += fmt("<{}> <{}>\n", hex4(used[j].first), dst);
    }
    cmap += "endbfchar\n";
  }
  cmap += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
  return cmap;
}

}  // namespace

Result<std::string> Document::save() const {
  // Object numbers: 1 catalog, 2 page tree, 3 info, then fonts, then for each
  // page its page object, content stream and layer.
  std::vector<std::string> objects(3);
  std::vector<std::string> font_refs;
  for (const auto& f : fonts_) {
    size_t base = objects.size() + 1;
    font_refs.push_back(fmt("{} 0 R", base));
    if (f.standard) {
      objects.push_back(fmt("<< /Type /Font /Subtype /Type1 /BaseFont /{} /Encoding /WinAnsiEncoding >>",
                                    f.name));
      continue;
    }
    const TrueTypeFont& t = *f.ttf;
    auto scale = [&](int v) { return static_cast<long>(v) * 1000 / t.units_per_em; };
    std::string widths;
    for (const auto& [glyph, c] : f.used) widths += fmt("{} [{}] ", glyph, t.width_of(glyph));
    std::string cmap = to_unicode_cmap(f.used);
    objects.push_back(fmt(
        "<< /Type /Font /Subtype /Type0 /BaseFont /{0} /Encoding /Identity-H /DescendantFonts [{1} 0 R] "
        "/ToUnicode {2} 0 R >>",
        f.name, base + 1, base + 4));
    objects.push_back(fmt(
        "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /{0} /CIDSystemInfo << /Registry (Adobe) /Ordering "
        "(Identity) /Supplement 0 >> /FontDescriptor {1} 0 R /CIDToGIDMap /Identity /DW 1000 /W [{2}] >>",
        f.name, base + 2, widths));
    objects.push_back(fmt(
        "<< /Type /FontDescriptor /FontName /{0} /Flags 32 /FontBBox [{1} {2} {3} {4}] /ItalicAngle 0 /Ascent {5} "
        "/Descent {6} /CapHeight {5} /StemV 80 /FontFile2 {7} 0 R >>",
        f.name, scale(t.bbox[0]), scale(t.bbox[1]), scale(t.bbox[2]), scale(t.bbox[3]), scale(t.ascent),
        scale(t.descent), base + 3));
    objects.push_back(fmt("<< /Length {0} /Length1 {0} >>\nstream\n", t.bytes.size()) + t.bytes +
                      "\nendstream");
    objects.push_back(fmt("<< /Length {} >>\nstream\n", cmap.size()) + cmap + "endstream");
  }
  std::string font_dict = "<< ";
  for (size_t i = 0; i < fonts_.size(); ++i) font_dict += fmt("/{} {} ", font_resource(i), font_refs[i]);
  font_dict += ">>";

  std::string kids, layers;
  for (const auto& content : pages_) {
    size_t page = objects.size() + 1;
    kids += fmt("{} 0 R ", page);
    layers += fmt("{} 0 R ", page + 2);
    std::string stream = "/OC /L0 BDC\n" + content + "EMC\n";
    objects.push_back(fmt(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {} {}] /Resources << /Font {} /Properties << /L0 {} 0 R >> >> "
        "/Contents {} 0 R >>",
        kPageWidthPt, kPageHeightPt, font_dict, page + 2, page + 1));
    objects.push_back(fmt("<< /Length {} >>\nstream\n", stream.size()) + stream + "endstream");
    objects.push_back("<< /Type /OCG /Name (Layer 1) >>");
  }
  objects[0] = fmt("<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [{0}] /D << /Order [{0}] >> >> >>",
                           layers);
  objects[1] = fmt("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages_.size());
  objects[2] = fmt("<< /Title {} /Producer (Zarn Vantor) >>", text_string(title_));

  std::string out = "%PDF-1.5\n%\xE2\xE3\xCF\xD3\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += fmt("{} 0 obj\n", i + 1);
    out += objects[i];
    out += "\nendobj\n";
  }
  size_t xref = out.size();
  out += fmt("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
  for (size_t off : offsets) out += printf_text("%010llu 00000 n \n", off);
  out += fmt("trailer\n<< /Size {} /Root 1 0 R /Info 3 0 R >>\nstartxref\n{}\n%%EOF\n", objects.size() + 1,
                     xref);
  return out;
}

}  // namespace zv::services::export_renderer::pdf_writer
