#include "services/export_renderer/font_faces.h"

#include <hb-ot.h>
#include <hb.h>

#include <array>
#include <filesystem>
#include <map>
#include <mutex>
#include <span>

#include "base/fs_util.h"

namespace zv::services::export_renderer::font_faces {

namespace {

constexpr uintmax_t kMaxFontBytes = 64u << 20;

struct CodeRange {
  char32_t first, last;
};

// A candidate file. A face with `ranges` is only opened for characters in
// them (a script face is not read for text it cannot be meant for); one
// without is opened for anything its predecessors lack.
struct Candidate {
  const char* path;
  uint32_t index;
  std::span<const CodeRange> ranges;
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

#define NOTO "/usr/share/fonts/truetype/noto/"
#define SCRIPTS(W)                                                                                          \
  {NOTO "NotoSansArabic-" W ".ttf", 0, kArabic}, {NOTO "NotoSansHebrew-" W ".ttf", 0, kHebrew},               \
      {NOTO "NotoSansThai-" W ".ttf", 0, kThai}, {NOTO "NotoSansDevanagari-" W ".ttf", 0, kDevanagari},       \
      {NOTO "NotoSansBengali-" W ".ttf", 0, kBengali}, {NOTO "NotoSansGurmukhi-" W ".ttf", 0, kGurmukhi},     \
      {NOTO "NotoSansGujarati-" W ".ttf", 0, kGujarati}, {NOTO "NotoSansTamil-" W ".ttf", 0, kTamil},         \
      {NOTO "NotoSansTelugu-" W ".ttf", 0, kTelugu}, {NOTO "NotoSansKannada-" W ".ttf", 0, kKannada},         \
      {NOTO "NotoSansMalayalam-" W ".ttf", 0, kMalayalam}, {NOTO "NotoSansSinhala-" W ".ttf", 0, kSinhala},   \
      {NOTO "NotoSansLao-" W ".ttf", 0, kLao}, {NOTO "NotoSansMyanmar-" W ".ttf", 0, kMyanmar},               \
      {NOTO "NotoSansGeorgian-" W ".ttf", 0, kGeorgian}, {NOTO "NotoSansEthiopic-" W ".ttf", 0, kEthiopic},   \
      {NOTO "NotoSansKhmer-" W ".ttf", 0, kKhmer}, {NOTO "NotoSansArmenian-" W ".ttf", 0, kArmenian}
// The CJK faces are TrueType-outlined (the Noto CJK collections are CFF,
// which this writer does not embed); Zen Hei adds Hangul, which the Droid
// face lacks.
#define CJK                                                                               \
  {"/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf", 0, kCjk},                 \
      {"/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc", 0, kCjk}

constexpr Candidate kRegular[] = {
    {NOTO "NotoSans-Regular.ttf", 0, {}},
    SCRIPTS("Regular"),
    {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0, {}},
    {NOTO "NotoSansSymbols-Regular.ttf", 0, {}},
    {NOTO "NotoSansSymbols2-Regular.ttf", 0, {}},
    CJK,
};
constexpr Candidate kBold[] = {
    {NOTO "NotoSans-Bold.ttf", 0, {}},
    SCRIPTS("Bold"),
    {"/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", 0, {}},
    {NOTO "NotoSansSymbols-Bold.ttf", 0, {}},
    {NOTO "NotoSansSymbols2-Regular.ttf", 0, {}},
    CJK,
};
constexpr Candidate kMono[] = {
    {"/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", 0, {}},
    {NOTO "NotoSans-Regular.ttf", 0, {}},
    SCRIPTS("Regular"),
    {"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0, {}},
    {NOTO "NotoSansSymbols-Regular.ttf", 0, {}},
    {NOTO "NotoSansSymbols2-Regular.ttf", 0, {}},
    CJK,
};
#undef CJK
#undef SCRIPTS
#undef NOTO

std::span<const Candidate> chain(Style style) {
  switch (style) {
    case Style::Bold: return kBold;
    case Style::Mono: return kMono;
    default: return kRegular;
  }
}

// A PDF name token from the file name: letters, digits and '-' only.
std::string face_name(const std::string& path, uint32_t index) {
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
  auto ttf = pdf_writer::TrueTypeFont::parse(std::move(*bytes), index);
  if (!ttf) return nullptr;
  auto face = std::make_unique<Face>();
  face->name = face_name(path, index);
  face->ttf = std::move(*ttf);
  const std::string& data = face->ttf.bytes;
  hb_blob_t* blob = hb_blob_create(data.data(), static_cast<unsigned>(data.size()), HB_MEMORY_MODE_READONLY,
                                   nullptr, nullptr);
  hb_face_t* hb_face = hb_face_create(blob, index);
  hb_blob_destroy(blob);
  face->shaper = hb_font_create(hb_face);
  hb_face_destroy(hb_face);
  // Positions come back in font units.
  hb_font_set_scale(face->shaper, face->ttf.units_per_em, face->ttf.units_per_em);
  hb_font_make_immutable(face->shaper);
  return face;
}

// One slot per candidate of each style, filled once.
struct Slot {
  std::once_flag once;
  const Face* face = nullptr;
};

// Faces by file and index, so that styles sharing a file share one parse.
const Face* shared_face(const std::string& path, uint32_t index) {
  static std::mutex mu;
  static std::map<std::pair<std::string, uint32_t>, std::unique_ptr<Face>> faces;
  std::lock_guard lock(mu);
  auto key = std::make_pair(path, index);
  auto it = faces.find(key);
  if (it == faces.end()) it = faces.emplace(key, load(path, index)).first;
  return it->second.get();
}

Slot& slot(Style style, size_t i) {
  static std::array<Slot, std::size(kRegular)> regular;
  static std::array<Slot, std::size(kBold)> bold;
  static std::array<Slot, std::size(kMono)> mono;
  switch (style) {
    case Style::Bold: return bold[i];
    case Style::Mono: return mono[i];
    default: return regular[i];
  }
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
  if (shaper) hb_font_destroy(shaper);
}

size_t chain_length(Style style) { return chain(style).size(); }

const Face* face_at(Style style, size_t i) {
  auto candidates = chain(style);
  if (i >= candidates.size()) return nullptr;
  Slot& s = slot(style, i);
  std::call_once(s.once, [&] { s.face = shared_face(candidates[i].path, candidates[i].index); });
  return s.face;
}

const Face* face_for(Style style, char32_t c) {
  auto candidates = chain(style);
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (!meant_for(candidates[i], c)) continue;
    const Face* f = face_at(style, i);
    if (f && f->ttf.glyph_for(c) != 0) return f;
  }
  return nullptr;
}

const Face* face_from_file(const std::string& path, uint32_t index) { return shared_face(path, index); }

}  // namespace zv::services::export_renderer::font_faces
