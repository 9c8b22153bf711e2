/*
 * Picks, for a style and a character, the installed face that draws it, and hands out parsed faces
 * shared by the whole process. face_for() walks the style's candidate list, which fontconfig fills
 * once on first use, and skips entries by script range and by fontconfig's own coverage data
 * before any file is opened. A candidate that passes both is loaded through shared_face(), whose
 * cache also serves face_from_file(). Lists and cache are never shrunk or rebuilt, so returned
 * pointers stay valid; once flags and a mutex guard their filling across threads.
 */
#include "services/export_renderer/font_faces.h"

#include <fontconfig/fontconfig.h>
#include <hb-ot.h>
#include <hb.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/fs_util.h"

namespace zv::services::export_renderer::font_faces {

namespace {

constexpr uintmax_t kMaxFontBytes = 64u << 20;

struct CodeRange {
  char32_t first, last;
};

constexpr CodeRange kArabic[] = {{0x0600, 0x06FF}, {0x0750, 0x077F}, {0x08A0, 0x08FF}, {0xFB50, 0xFDFF},
                                 {0xFE70, 0xFEFF}};
constexpr CodeRange kHebrew[] = {{0x0590, 0x05FF}, {0xFB1D, 0xFB4F}};
constexpr CodeRange kThai[] = {{0x0E00, 0x0E7F}};
constexpr CodeRange kDevanagari[] = {{0x0900, 0x097F}, {0xA8E0, 0xA8FF}, {0x1CD0, 0x1CFF}};
constexpr CodeRange kBengali[] = {{0x0980, 0x09FF}};
constexpr CodeRange kGurmukhi[] = {{0x0A00, 0x0A7F}};
constexpr CodeRange kGujarati[] = {{0x0A80, 0x0AFF}};
constexpr CodeRange kTamil[] = {{0x0B80, 0x0BFF}};
constexpr CodeRange kTelugu[] = {{0x0C00, 0x0C7F}};
constexpr CodeRange kKannada[] = {{0x0C80, 0x0CFF}};
constexpr CodeRange kMalayalam[] = {{0x0D00, 0x0D7F}};
constexpr CodeRange kSinhala[] = {{0x0D80, 0x0DFF}};
constexpr CodeRange kLao[] = {{0x0E80, 0x0EFF}};
constexpr CodeRange kMyanmar[] = {{0x1000, 0x109F}};
constexpr CodeRange kGeorgian[] = {{0x10A0, 0x10FF}, {0x2D00, 0x2D2F}};
constexpr CodeRange kEthiopic[] = {{0x1200, 0x139F}};
constexpr CodeRange kKhmer[] = {{0x1780, 0x17FF}, {0x19E0, 0x19FF}};
constexpr CodeRange kArmenian[] = {{0x0530, 0x058F}, {0xFB13, 0xFB17}};
constexpr CodeRange kCjk[] = {{0x1100, 0x11FF}, {0x2E80, 0x2FDF}, {0x3000, 0x9FFF}, {0xA960, 0xA97F},
                              {0xAC00, 0xD7FF}, {0xF900, 0xFAFF}, {0xFE30, 0xFE4F}, {0xFF00, 0xFFEF},
                              {0x20000, 0x3FFFF}};

constexpr CodeRange kEmoji[] = {{0x1F000, 0x1FAFF}};

// A family and, for a script's family, the characters it is meant for.
struct Preferred {
  const char* family;
  std::span<const CodeRange> ranges;
};

// Pictographs come from one monochrome face, so that a sequence (a flag, a
// skin tone, a family) keeps one look.
constexpr Preferred kSans[] = {
    {"Noto Sans", {}},
    {"Symbola", kEmoji},
    {"Noto Sans Arabic", kArabic},
    {"Noto Sans Hebrew", kHebrew},
    {"Noto Sans Thai", kThai},
    {"Noto Sans Devanagari", kDevanagari},
    {"Noto Sans Bengali", kBengali},
    {"Noto Sans Gurmukhi", kGurmukhi},
    {"Noto Sans Gujarati", kGujarati},
    {"Noto Sans Tamil", kTamil},
    {"Noto Sans Telugu", kTelugu},
    {"Noto Sans Kannada", kKannada},
    {"Noto Sans Malayalam", kMalayalam},
    {"Noto Sans Sinhala", kSinhala},
    {"Noto Sans Lao", kLao},
    {"Noto Sans Myanmar", kMyanmar},
    {"Noto Sans Georgian", kGeorgian},
    {"Noto Sans Ethiopic", kEthiopic},
    {"Noto Sans Khmer", kKhmer},
    {"Noto Sans Armenian", kArmenian},
    {"DejaVu Sans", {}},
    {"Noto Sans Symbols", {}},
    {"Noto Sans Symbols2", {}},
    // Han and kana in TrueType outlines, then Hangul, which the first lacks.
    {"Droid Sans Fallback", kCjk},
    {"WenQuanYi Zen Hei", kCjk},
};
constexpr Preferred kMono[] = {{"DejaVu Sans Mono", {}}};

// A face fontconfig offers: its file, its place in a collection and the
// characters it covers (a reference kept for the process's life).
struct Candidate {
  std::string path;
  uint32_t index;
  FcCharSet* charset;
  std::span<const CodeRange> ranges;
};

bool has_family(FcPattern* font, const char* family) {
  // A font may carry several family names, for instance in several languages; the loop ends when
  // fontconfig has no value at the next position.
  FcChar8* name = nullptr;
  for (int i = 0; FcPatternGetString(font, FC_FAMILY, i, &name) == FcResultMatch; ++i) {
    if (FcStrCmpIgnoreCase(name, reinterpret_cast<const FcChar8*>(family)) == 0) return true;
  }
  return false;
}

// Outline faces this writer can embed: TrueType or CFF, not colour bitmaps,
// not the named instances of a variable face.
std::optional<Candidate> embeddable(FcPattern* font) {
  FcChar8 *file = nullptr, *format = nullptr;
  int index = 0;
  FcBool color = FcFalse;
  FcCharSet* charset = nullptr;
  if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch ||
      FcPatternGetCharSet(font, FC_CHARSET, 0, &charset) != FcResultMatch)
    return std::nullopt;
  FcPatternGetInteger(font, FC_INDEX, 0, &index);
  FcPatternGetBool(font, FC_COLOR, 0, &color);
  const bool outlines = FcPatternGetString(font, FC_FONTFORMAT, 0, &format) == FcResultMatch &&
                        (std::string_view(reinterpret_cast<char*>(format)) == "TrueType" ||
                         std::string_view(reinterpret_cast<char*>(format)) == "CFF");
  // Fontconfig puts the instance of a variable face in the bits above the lowest 16, so index 2 is
  // the third face of a collection while 0x10002 is turned down.
  if (!outlines || color || index < 0 || (index >> 16) != 0) return std::nullopt;
  // The path is copied and the character set gets a reference of its own, so the candidate
  // outlives the font set it came from.
  return Candidate{reinterpret_cast<char*>(file), static_cast<uint32_t>(index), FcCharSetCopy(charset), {}};
}

// The style's candidates: the preferred families (each the face of the
// family fontconfig ranks first for the style), then everything in the
// order fontconfig gives the style's generic family.
std::vector<Candidate> candidates_of(Style style) {
  const char* generic = style == Style::Mono ? "monospace" : "sans-serif";
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(generic));
  FcPatternAddInteger(pattern, FC_WEIGHT, style == Style::Bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
  FcPatternAddInteger(pattern, FC_WIDTH, FC_WIDTH_NORMAL);
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  // FcFalse turns trimming off: fontconfig would otherwise drop faces that add no characters to
  // the ones before them, and a preferred family could be missing from the list.
  FcFontSet* sorted = FcFontSort(nullptr, pattern, FcFalse, nullptr, &result);
  FcPatternDestroy(pattern);
  std::vector<Candidate> out;
  if (!sorted) return out;
  std::vector<Preferred> preferred;
  if (style == Style::Mono) preferred.assign(std::begin(kMono), std::end(kMono));
  preferred.insert(preferred.end(), std::begin(kSans), std::end(kSans));
  for (const Preferred& p : preferred) {
    for (int i = 0; i < sorted->nfont; ++i) {
      if (!has_family(sorted->fonts[i], p.family)) continue;
      if (auto c = embeddable(sorted->fonts[i])) {
        c->ranges = p.ranges;
        out.push_back(std::move(*c));
      }
      // Only the first-ranked face of the family counts here, embeddable or not; if it is turned
      // down, the family's others still get their chance in the pass below.
      break;
    }
  }
  // Preferred faces come up again here without ranges, so a script's family may serve characters
  // outside its script once the candidates before it have failed.
  for (int i = 0; i < sorted->nfont; ++i) {
    if (auto c = embeddable(sorted->fonts[i])) out.push_back(std::move(*c));
  }
  FcFontSetDestroy(sorted);
  return out;
}

const std::vector<Candidate>& candidates(Style style) {
  // One flag and one list per value of Style, indexed by it; a new style needs both arrays to
  // grow. A list is not changed after its call_once, so it can be read without a lock.
  static std::once_flag once[3];
  static std::vector<Candidate> lists[3];
  const auto i = static_cast<size_t>(style);
  std::call_once(once[i], [&] { lists[i] = candidates_of(style); });
  return lists[i];
}

// A PDF name token from the file name: letters, digits and '-' only.
std::string face_name(const std::string& path, uint32_t index) {
  // A file "Noto Sans.ttc" gives Noto-Sans for face 0 and Noto-Sans-2 for face 2.
  std::string stem = std::filesystem::path(path).stem().string(), out;
  for (char c : stem) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    out += plain ? c : '-';
  }
  if (index) out += "-" + std::to_string(index);
  return out.empty() ? "Font" : out;
}

std::unique_ptr<Face> load(const std::string& path, uint32_t index) {
  // Only a plain file of a font's size is read.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec) || ec) return nullptr;
  auto size = std::filesystem::file_size(path, ec);
  if (ec || size > kMaxFontBytes) return nullptr;
  auto bytes = fsx::read_file(path);
  if (!bytes) return nullptr;
  auto ttf = pdf_writer::OpenTypeFont::parse(std::move(*bytes), index);
  if (!ttf) return nullptr;
  auto face = std::make_unique<Face>();
  face->name = face_name(path, index);
  face->path = path;
  face->font = std::move(*ttf);
  const std::string& data = face->font.bytes;
  // HarfBuzz reads the bytes in place, without a copy. The font was moved into the heap-allocated
  // Face first, as moving the string afterwards could leave the blob pointing at old storage.
  hb_blob_t* blob = hb_blob_create(data.data(), static_cast<unsigned>(data.size()), HB_MEMORY_MODE_READONLY,
                                   nullptr, nullptr);
  hb_face_t* hb_face = hb_face_create(blob, index);
  hb_blob_destroy(blob);
  face->shaper = hb_font_create(hb_face);
  hb_face_destroy(hb_face);
  // Positions come back in font units.
  hb_font_set_scale(face->shaper, face->font.units_per_em, face->font.units_per_em);
  hb_font_make_immutable(face->shaper);
  return face;
}

// Faces by file and index, so that styles sharing a file share one parse.
const Face* shared_face(const std::string& path, uint32_t index) {
  static std::mutex mu;
  static std::map<std::pair<std::string, uint32_t>, std::unique_ptr<Face>> faces;
  // The lock is held while load() runs, so two threads asking for the same face do not parse it
  // twice; the second waits.
  std::lock_guard lock(mu);
  auto key = std::make_pair(path, index);
  auto it = faces.find(key);
  // A failed load is stored as a null pointer, and the file is not tried again. Entries are never
  // removed, which keeps the returned pointer valid.
  if (it == faces.end()) it = faces.emplace(key, load(path, index)).first;
  return it->second.get();
}

bool meant_for(const Candidate& c, char32_t ch) {
  if (c.ranges.empty()) return true;
  for (const auto& r : c.ranges) {
    if (ch >= r.first && ch <= r.last) return true;
  }
  return false;
}

}  // namespace

Face::~Face() {
  // Runs before the members go, so the shaper is released while the font bytes it reads still
  // exist.
  if (shaper) hb_font_destroy(shaper);
}

const Face* face_for(Style style, char32_t c) {
  for (const Candidate& candidate : candidates(style)) {
    // For U+0627 an unrestricted family is asked first, the pictograph face is passed over by
    // range, and the Arabic family is next if the first does not cover the letter.
    if (!meant_for(candidate, c) || !FcCharSetHasChar(candidate.charset, c)) continue;
    const Face* f = shared_face(candidate.path, candidate.index);
    // Fontconfig's coverage and the face's own character map can differ, so glyph 0 counts as
    // missing; it and a file that would not load both pass the search on to the next candidate.
    if (f && f->font.glyph_for(c) != 0) return f;
  }
  return nullptr;
}

const Face* face_from_file(const std::string& path, uint32_t index) { return shared_face(path, index); }

}  // namespace zv::services::export_renderer::font_faces
