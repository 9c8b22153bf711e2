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

std::string printf_text(const char* pattern, unsigned long long v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, pattern, v);
  return buf;
}

// Upper-case hex digits of the low `digits` nibbles of v, appended.
void put_hex(std::string& out, uint32_t v, int digits) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kDigits[(v >> shift) & 0xF];
}

std::string hex4(uint32_t v) {
  std::string out;
  put_hex(out, v, 4);
  return out;
}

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

std::string utf16be_hex(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) {
    if (c >= 0x10000) {
      out += hex4(0xD800 + ((c - 0x10000) >> 10)) + hex4(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += hex4(c);
    }
  }
  return out;
}

std::string number(float v) { return strfmt_detail::text_of(v); }

// A text string of arbitrary characters: UTF-16BE with its byte order mark.
std::string text_string(std::u32string_view text) { return "<FEFF" + utf16be_hex(text) + ">"; }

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
  Font f;
  f.name = std::string(base_font);
  f.standard = true;
  fonts_.push_back(std::move(f));
  return fonts_.size() - 1;
}

size_t Document::add_embedded_font(std::string_view face_name, OpenTypeFont font) {
  std::string name = pdf_name(face_name);
  for (size_t i = 0; i < fonts_.size(); ++i) {
    if (!fonts_[i].standard && fonts_[i].name == name) return i;
  }
  Font f;
  f.name = name;
  f.owned = std::make_shared<const OpenTypeFont>(std::move(font));
  f.font = f.owned.get();
  fonts_.push_back(std::move(f));
  return fonts_.size() - 1;
}

size_t Document::add_face(const font_faces::Face* face) {
  for (size_t i = 0; i < fonts_.size(); ++i) {
    if (fonts_[i].face == face) return i;
  }
  Font f;
  f.name = face->name;
  f.face = face;
  f.font = &face->font;
  fonts_.push_back(std::move(f));
  return fonts_.size() - 1;
}

void Document::set_fallback(size_t standard_font, font_faces::Style style) {
  Font& f = fonts_.at(standard_font);
  if (f.standard) f.fallback = style;
}

std::string Document::font_resource(size_t font) const { return fmt("F{}", font + 1); }

namespace {

// Codes are two bytes; 0xFFFF is left out.
constexpr size_t kCodeLimit = 0xFFFF;
// UTF-16 units one code may stand for: readers keep no more (mutool
// replaces a longer text with U+FFFD).
constexpr size_t kCodeUnits = 8;
// Glyphs one assembly may hold.
constexpr size_t kAssemblyLimit = 32;

size_t utf16_units(std::u32string_view text) {
  auto astral = [](char32_t c) { return c > 0xFFFF; };
  return text.size() + static_cast<size_t>(std::count_if(text.begin(), text.end(), astral));
}

}  // namespace

std::optional<uint16_t> Document::slot_of(Font& f, uint16_t glyph) {
  if (auto it = f.slot.find(glyph); it != f.slot.end()) return it->second;
  if (f.glyphs.size() >= kCodeLimit) return std::nullopt;
  const auto s = static_cast<uint16_t>(f.glyphs.size());
  f.slot.emplace(glyph, s);
  f.glyphs.push_back(glyph);
  f.first_code.push_back(0);
  f.text.emplace_back();
  return s;
}

std::optional<uint16_t> Document::assembly_of(Font& f, std::span<const text_shaper::Glyph> glyphs) {
  if (f.font->has_cff() || glyphs.size() > kAssemblyLimit) return std::nullopt;
  GlyphAssembly assembly;
  std::string key;
  int64_t pen = 0;
  auto fits = [](int64_t v) { return v >= -0x8000 && v <= 0x7FFF; };
  for (const auto& g : glyphs) {
    const int64_t dx = pen + g.x_offset;
    if (!fits(dx) || !fits(g.y_offset)) return std::nullopt;
    assembly.parts.push_back({g.id, static_cast<int16_t>(dx), static_cast<int16_t>(g.y_offset)});
    for (uint32_t v : {uint32_t{g.id}, static_cast<uint32_t>(dx), static_cast<uint32_t>(g.y_offset)})
      put_hex(key, v & 0xFFFF, 4);
    pen += g.x_advance;
  }
  if (pen < 0 || pen > 0xFFFF) return std::nullopt;
  assembly.advance = static_cast<uint16_t>(pen);
  put_hex(key, assembly.advance, 4);
  if (auto it = f.assembly_slot.find(key); it != f.assembly_slot.end()) return it->second;
  if (f.glyphs.size() >= kCodeLimit) return std::nullopt;
  const auto s = static_cast<uint16_t>(f.glyphs.size());
  f.glyphs.push_back(0);
  f.first_code.push_back(0);
  f.text.emplace_back();
  f.assemblies.emplace(s, std::move(assembly));
  f.assembly_slot.emplace(std::move(key), s);
  return s;
}

std::optional<uint16_t> Document::code_for(Font& f, uint16_t slot, std::u32string_view text) {
  if (utf16_units(text) > kCodeUnits) return std::nullopt;
  if (f.font->has_cff()) {
    // The code is the glyph's CID: the first characters it is drawn for
    // are the ones it stands for.
    auto& said = f.text[slot];
    if (!said) said = std::u32string(text);
    if (*said != text) return std::nullopt;
    return f.font->cid_of(f.glyphs[slot]);
  }
  std::pair<uint16_t, std::u32string> key{slot, std::u32string(text)};
  if (auto it = f.code_of.find(key); it != f.code_of.end()) return it->second;
  if (f.codes.size() >= kCodeLimit) return std::nullopt;
  const auto code = static_cast<uint16_t>(f.codes.size());
  f.codes.push_back(key);
  f.code_of.emplace(std::move(key), code);
  if (f.first_code[slot] == 0) f.first_code[slot] = code;
  return code;
}

uint16_t Document::any_code(Font& f, uint16_t slot) {
  if (f.font->has_cff()) return f.font->cid_of(f.glyphs[slot]);
  if (f.first_code[slot] != 0) return f.first_code[slot];
  return code_for(f, slot, U"").value_or(0);
}

int Document::slot_width(const Font& f, uint16_t slot) const {
  auto it = f.assemblies.find(slot);
  if (it == f.assemblies.end()) return f.font->width_of(f.glyphs[slot]);
  return static_cast<int>(it->second.advance * 1000L / f.font->units_per_em);
}

std::string Document::encode_hex(size_t font, std::string_view utf8) {
  Font& f = fonts_.at(font);
  std::string out;
  for (size_t pos = 0; pos < utf8.size();) {
    char32_t c = utils::next_scalar(utf8, pos);
    if (f.standard) {
      int code = winansi_code(c);
      if (code >= 0) put_hex(out, static_cast<uint32_t>(code), 2);
      continue;
    }
    const uint16_t glyph = f.font->glyph_for(c);
    const auto slot = glyph == 0 ? std::nullopt : slot_of(f, glyph);
    const auto code = slot ? code_for(f, *slot, std::u32string_view(&c, 1)) : std::nullopt;
    if (code) put_hex(out, *code, 4);
  }
  return out;
}

bool Document::needs_fallback(size_t font, std::string_view utf8) const {
  const Font& f = fonts_.at(font);
  if (!f.standard || !f.fallback) return false;
  for (size_t pos = 0; pos < utf8.size();) {
    char32_t c = utils::next_scalar(utf8, pos);
    if (c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0xA0 || c == 0xAD) continue;
    if (winansi_code(c) < 0) return true;
  }
  return false;
}

std::string Document::show_fallback(size_t font, std::string_view utf8, float size_pt) {
  std::string ops;
  auto line = text_shaper::shape_line(*fonts_.at(font).fallback, utf8, face_cache_);
  placeholders_ += line.placeholders;
  for (size_t i = 0; i < line.runs.size(); ++i) {
    const auto& run = line.runs[i];
    ops += "/" + font_resource(add_face(run.face)) + " " + number(size_pt) + " Tf\n";
    ops += show_run(run, size_pt, i + 1 < line.runs.size() && !line.runs[i + 1].right_to_left);
  }
  return ops;
}

namespace {

// Builds TJ arrays: glyph codes with the adjustments that move the pen from
// the font's advance to the shaped position.
class GlyphArray {
 public:
  explicit GlyphArray(std::string& ops) : ops_(ops) {}
  ~GlyphArray() { flush(); }
  void adjust(float thousandths) { pending_ += thousandths; }
  void glyph(uint16_t code) {
    if (pending_ > 0.05f || pending_ < -0.05f) items_ += number(pending_) + " ";
    pending_ = 0;
    items_ += '<';
    put_hex(items_, code, 4);
    items_ += "> ";
  }
  void flush() {
    if (items_.empty()) return;
    items_.pop_back();
    ops_ += "[" + items_ + "] TJ\n";
    items_.clear();
  }
  void raw(std::string_view op) {
    flush();
    ops_ += op;
  }

 private:
  std::string& ops_;
  std::string items_;
  float pending_ = 0;
};

}  // namespace

namespace {

bool white_space_cluster(const text_shaper::Cluster& c) {
  return std::all_of(c.text.begin(), c.text.end(), [](char32_t ch) { return utils::is_white_space(ch); });
}

// A right-to-left run's clusters from `first` up to the next white space,
// and the text they show, character by character from left to right as
// drawn (each cluster already holds its characters that way round).
// Readers order a page's characters by where they stand and turn every
// right-to-left stretch around, so this is the order that gives the word
// back as written; the word in written order would come out reversed.
std::pair<size_t, std::u32string> drawn_word(const std::vector<text_shaper::Cluster>& clusters, size_t first) {
  size_t end = first;
  std::u32string word;
  while (end < clusters.size() && !white_space_cluster(clusters[end])) word += clusters[end++].text;
  return {end, std::move(word)};
}

// The run's outermost words. A reader that knows right to left only by its
// table of letters reads a right-to-left stretch from such a letter up to
// the next left-to-right letter or digit, white space between included: a
// mark drawn leftmost (on the last letter) or a letter of a newer script at
// the run's edge would be read with the text beside the run, and the space
// after the run would be read before it, joining its last word to the
// next. A right-to-left mark at an edge that is not such a letter, and a
// left-to-right mark after a run that left-to-right text follows, keep the
// stretch to the run; where they are read, they change nothing.
void mark_run_edges(std::u32string& word, bool leftmost, bool rightmost, bool left_to_right_follows) {
  if (word.empty()) return;
  if (rightmost && !text_shaper::known_right_to_left(word.back())) word.push_back(U'\u200F');
  if (rightmost && left_to_right_follows) word.push_back(U'\u200E');
  if (leftmost && !text_shaper::known_right_to_left(word.front())) word.insert(word.begin(), U'\u200F');
}

bool only_white_space_from(const std::vector<text_shaper::Cluster>& clusters, size_t first) {
  return std::all_of(clusters.begin() + static_cast<long>(first), clusters.end(), white_space_cluster);
}

}  // namespace

bool Document::place_cluster(Font& f, const text_shaper::Cluster& cluster, std::vector<Placed>& out) {
  out.clear();
  const std::span<const text_shaper::Glyph> glyphs(cluster.glyphs);
  const std::u32string_view text(cluster.text);
  // One code for the whole cluster, unless that is more than readers keep
  // for a code: then each glyph, or each run of glyphs, stands for its share
  // of the characters in order.
  const size_t n = glyphs.size(), m = text.size();
  const size_t groups = utf16_units(text) <= kCodeUnits ? 1 : std::min(n, m);
  bool exact = groups == 1;
  for (size_t j = 0; j < groups; ++j) {
    const size_t first = j * m / groups, end = (j + 1) * m / groups;
    exact = place_glyphs(f, glyphs.subspan(j * n / groups, (j + 1) * n / groups - j * n / groups),
                         text.substr(first, end - first), out) &&
            exact;
  }
  return exact;
}

bool Document::place_glyphs(Font& f, std::span<const text_shaper::Glyph> glyphs, std::u32string_view text,
                            std::vector<Placed>& out) {
  // A notdef drawn where the font has no room left is 1000 wide (DW).
  auto placed = [&](uint16_t code, uint16_t slot, int32_t advance, int32_t x_off, int32_t y_off) {
    out.push_back({code, advance, x_off, y_off, code == 0 ? 1000 : slot_width(f, slot)});
  };
  // Several glyphs become one made of them, so that one code stands for
  // their characters.
  if (glyphs.size() > 1) {
    if (const auto s = assembly_of(f, glyphs)) {
      const auto code = code_for(f, *s, text);
      placed(code ? *code : any_code(f, *s), *s, f.assemblies.at(*s).advance, 0, 0);
      return code.has_value();
    }
  }
  // Otherwise the first glyph stands for all of them, the others for none.
  bool mapped = glyphs.size() == 1;
  for (size_t k = 0; k < glyphs.size(); ++k) {
    const auto& g = glyphs[k];
    const auto s = slot_of(f, g.id);
    const auto code = s ? code_for(f, *s, k == 0 ? text : U"") : std::nullopt;
    mapped = mapped && code;
    placed(code ? *code : s ? any_code(f, *s) : 0, s.value_or(0), g.x_advance, g.x_offset, g.y_offset);
  }
  return mapped;
}

std::string Document::show_run(const text_shaper::Run& run, float size_pt, bool left_to_right_follows) {
  Font& f = fonts_.at(add_face(run.face));
  const float em = f.font->units_per_em;
  std::string ops;
  GlyphArray tj(ops);
  // Right to left, each word carries its whole text in one marked span:
  // readers then extract, search and copy it as written, where a word
  // spoken one cluster at a time comes apart at every cluster.
  size_t word_end = 0;
  bool first_word = true;
  std::vector<Placed> glyphs;
  for (size_t i = 0; i < run.clusters.size(); ++i) {
    const auto& cluster = run.clusters[i];
    if (run.right_to_left && i >= word_end && !white_space_cluster(cluster)) {
      auto [end, word] = drawn_word(run.clusters, i);
      mark_run_edges(word, first_word, only_white_space_from(run.clusters, end), left_to_right_follows);
      word_end = end;
      first_word = false;
      tj.raw("/Span << /ActualText " + text_string(word) + " >> BDC\n");
    }
    const bool in_word = i < word_end;
    // Where ToUnicode does not give the cluster's text exactly, a marked
    // span carries it too.
    const bool spoken = place_cluster(f, cluster, glyphs) || in_word;
    if (!spoken) tj.raw("/Span << /ActualText " + text_string(cluster.text) + " >> BDC\n");
    for (const auto& g : glyphs) {
      const float x_off = g.x_offset * 1000.0f / em;
      if (g.y_offset != 0) tj.raw(number(g.y_offset * size_pt / em) + " Ts\n");
      tj.adjust(-x_off);
      tj.glyph(g.code);
      tj.adjust(static_cast<float>(g.width) - g.x_advance * 1000.0f / em + x_off);
      if (g.y_offset != 0) tj.raw("0 Ts\n");
    }
    if (!spoken || (in_word && i + 1 == word_end)) tj.raw("EMC\n");
  }
  tj.flush();
  return ops;
}

void Document::append(size_t page, std::string_view ops) { pages_.at(page) += ops; }

namespace {

// The ToUnicode map of a subset font: each code to the characters its
// glyph shows, in blocks of at most 100. A glyph that shows none (a CFF
// cluster's second glyph) maps to nothing: readers then add nothing for
// it, or a replacement character where they would for an unmapped code.
std::string to_unicode_cmap(const std::vector<std::pair<uint16_t, std::u32string_view>>& mapped) {
  std::string cmap =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
      "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
  for (size_t i = 0; i < mapped.size(); i += 100) {
    size_t n = std::min<size_t>(100, mapped.size() - i);
    cmap += fmt("{} beginbfchar\n", n);
    for (size_t j = i; j < i + n; ++j) cmap += fmt("<{}> <{}>\n", hex4(mapped[j].first), utf16be_hex(mapped[j].second));
    cmap += "endbfchar\n";
  }
  cmap += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
  return cmap;
}

// "AAAAAB+" and so on: the tag that marks a font as a subset, unique per
// font of the document.
std::string subset_tag(size_t font) {
  std::string tag(6, 'A');
  for (int i = 5; i >= 0 && font; --i, font /= 26) tag[static_cast<size_t>(i)] = static_cast<char>('A' + font % 26);
  return tag + "+";
}

}  // namespace

Result<std::string> Document::save_embedded(const Font& f, size_t base, std::vector<std::string>& objects) const {
  const OpenTypeFont& t = *f.font;
  const bool cff = t.has_cff();
  auto scale = [&](int v) { return static_cast<long>(v) * 1000 / t.units_per_em; };
  // Codes ascending: a TrueType subset numbers them from 1 and leads each
  // to its glyph's slot; a CFF one uses the face's CIDs.
  struct Entry {
    uint16_t code, slot;
    std::u32string_view text;
  };
  std::vector<Entry> entries;
  if (cff) {
    for (size_t s = 1; s < f.glyphs.size(); ++s) {
      const auto& said = f.text[s];
      entries.push_back({t.cid_of(f.glyphs[s]), static_cast<uint16_t>(s), said ? std::u32string_view(*said) : U""});
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.code < b.code; });
  } else {
    for (size_t c = 1; c < f.codes.size(); ++c)
      entries.push_back({static_cast<uint16_t>(c), f.codes[c].first, f.codes[c].second});
  }
  std::string widths = cff ? "" : "1 [";
  std::string cid_to_gid;  // TrueType: two bytes per code from 0
  std::vector<std::pair<uint16_t, std::u32string_view>> mapped;
  if (!cff) cid_to_gid.assign(2, '\0');
  for (const auto& e : entries) {
    const int width = slot_width(f, e.slot);
    widths += cff ? fmt("{} [{}] ", e.code, width) : fmt("{} ", width);
    if (!cff) cid_to_gid += {static_cast<char>(e.slot >> 8), static_cast<char>(e.slot & 0xFF)};
    mapped.emplace_back(e.code, e.text);
  }
  if (!cff) widths += "]";
  std::string file;
  if (cff) {
    ZV_TRY(program, t.cff_subset(f.glyphs));
    file = std::move(program);
  } else {
    file = t.subset(f.glyphs, f.assemblies);
  }
  std::string name = subset_tag(base) + f.name;
  std::string cmap = to_unicode_cmap(mapped);
  objects.push_back(fmt(
      "<< /Type /Font /Subtype /Type0 /BaseFont /{0} /Encoding /Identity-H /DescendantFonts [{1} 0 R] "
      "/ToUnicode {2} 0 R >>",
      name, base + 1, base + 4));
  objects.push_back(fmt(
      "<< /Type /Font /Subtype /{0} /BaseFont /{1} /CIDSystemInfo << /Registry (Adobe) /Ordering "
      "(Identity) /Supplement 0 >> /FontDescriptor {2} 0 R {3}/DW 1000 /W [{4}] >>",
      cff ? "CIDFontType0" : "CIDFontType2", name, base + 2, cff ? "" : fmt("/CIDToGIDMap {} 0 R ", base + 5), widths));
  objects.push_back(fmt(
      "<< /Type /FontDescriptor /FontName /{0} /Flags 4 /FontBBox [{1} {2} {3} {4}] /ItalicAngle 0 /Ascent {5} "
      "/Descent {6} /CapHeight {5} /StemV 80 /{7} {8} 0 R >>",
      name, scale(t.bbox[0]), scale(t.bbox[1]), scale(t.bbox[2]), scale(t.bbox[3]), scale(t.ascent),
      scale(t.descent), cff ? "FontFile3" : "FontFile2", base + 3));
  const std::string stream_dict = cff ? fmt("<< /Length {} /Subtype /CIDFontType0C >>", file.size())
                                      : fmt("<< /Length {0} /Length1 {0} >>", file.size());
  objects.push_back(stream_dict + "\nstream\n" + file + "\nendstream");
  objects.push_back(fmt("<< /Length {} >>\nstream\n", cmap.size()) + cmap + "endstream");
  if (!cff) objects.push_back(fmt("<< /Length {} >>\nstream\n", cid_to_gid.size()) + cid_to_gid + "\nendstream");
  return name;
}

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
    ZV_TRY(save_embedded(f, base, objects));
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
    std::string object = fmt("<< /Length {} >>\nstream\n", stream.size());
    object.reserve(object.size() + stream.size() + 9);
    objects.push_back(std::move(object.append(stream).append("endstream")));
    objects.push_back("<< /Type /OCG /Name (Layer 1) >>");
  }
  objects[0] = fmt("<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [{0}] /D << /Order [{0}] >> >> >>",
                           layers);
  objects[1] = fmt("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages_.size());
  objects[2] = fmt("<< /Title {} /Producer (Zarn Vantor) >>", text_string(title_));

  std::string out = "%PDF-1.5\n%\xE2\xE3\xCF\xD3\n";
  size_t total = 0;
  for (const auto& o : objects) total += o.size() + 32;
  out.reserve(total + 20 * objects.size() + 128);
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
