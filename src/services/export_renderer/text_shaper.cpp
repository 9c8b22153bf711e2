#include "services/export_renderer/text_shaper.h"

#include <fribidi.h>
#include <hb.h>

#include <algorithm>
#include <tuple>

#include "base/utf8.h"

namespace zv::services::export_renderer::text_shaper {

namespace {

using font_faces::Face;
using font_faces::Style;

struct Item {
  size_t start, end;  // characters of the line
  const Face* face;
  FriBidiLevel level;
};

bool dropped(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0) || c == 0xAD; }

// Marks, joiners and selectors belong to the character before them; spaces
// and punctuation may sit in any face.
bool follows_neighbour(char32_t c) {
  hb_unicode_funcs_t* u = hb_unicode_funcs_get_default();
  hb_script_t script = hb_unicode_script(u, c);
  return script == HB_SCRIPT_COMMON || script == HB_SCRIPT_INHERITED;
}

const Face* cached_face(Style style, char32_t c, FaceCache& cache) {
  uint32_t key = static_cast<uint32_t>(c) | (static_cast<uint32_t>(style) << 24);
  auto it = cache.find(key);
  if (it != cache.end()) return it->second;
  const Face* f = font_faces::face_for(style, c);
  cache.emplace(key, f);
  return f;
}

// Default_Ignorable_Code_Point: characters no reader expects to see drawn.
bool invisible(char32_t c) {
  static constexpr std::pair<char32_t, char32_t> kRanges[] = {
      {0x034F, 0x034F}, {0x061C, 0x061C}, {0x115F, 0x1160},   {0x17B4, 0x17B5},   {0x180B, 0x180F},
      {0x200B, 0x200F}, {0x202A, 0x202E}, {0x2060, 0x206F},   {0x3164, 0x3164},   {0xFE00, 0xFE0F},
      {0xFEFF, 0xFEFF}, {0xFFA0, 0xFFA0}, {0xFFF0, 0xFFF8},   {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
      {0xE0000, 0xE0FFF}};
  for (const auto& [first, last] : kRanges) {
    if (c >= first && c <= last) return true;
  }
  return false;
}

// The characters kept, what stands for each on the page, and its face.
struct Assigned {
  std::u32string shown;   // shaped: placeholders stand in for characters no face has
  std::u32string spoken;  // what the text says, for readers and extraction
  std::vector<const Face*> faces;
  size_t placeholders = 0;
};

// U+FFFD, or '?' when no face of the style has that, and the face drawing it.
std::pair<char32_t, const Face*> placeholder(Style style, FaceCache& cache) {
  for (char32_t p : {U'\uFFFD', U'?'}) {
    if (const Face* f = cached_face(style, p, cache)) return {p, f};
  }
  return {0, nullptr};
}

Assigned assign_faces(Style style, std::string_view utf8, FaceCache& cache) {
  Assigned a;
  for (size_t pos = 0; pos < utf8.size();) {
    char32_t c = utf8::next_scalar(utf8, pos);
    if (dropped(c)) continue;
    const Face* previous = a.faces.empty() ? nullptr : a.faces.back();
    const Face* f = nullptr;
    if (previous && follows_neighbour(c) && previous->font.glyph_for(c) != 0) f = previous;
    if (!f) f = cached_face(style, c, cache);
    char32_t shown = c;
    if (!f && invisible(c)) {
      // A joiner or selector no face draws still shapes its neighbour.
      if (!previous) continue;
      f = previous;
    }
    if (!f) {
      ++a.placeholders;
      std::tie(shown, f) = placeholder(style, cache);
      if (!f) continue;  // no face at all: only the count tells
    }
    a.shown += shown;
    a.spoken += c;
    a.faces.push_back(f);
  }
  return a;
}

std::vector<FriBidiLevel> bidi_levels(const std::u32string& text) {
  const auto n = static_cast<FriBidiStrIndex>(text.size());
  std::vector<FriBidiLevel> levels(text.size(), 0);
  if (n == 0) return levels;
  const auto* chars = reinterpret_cast<const FriBidiChar*>(text.data());
  std::vector<FriBidiCharType> types(text.size());
  std::vector<FriBidiBracketType> brackets(text.size());
  fribidi_get_bidi_types(chars, n, types.data());
  fribidi_get_bracket_types(chars, n, types.data(), brackets.data());
  FriBidiParType base = FRIBIDI_PAR_ON;
  if (fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), n, &base, levels.data()) == 0)
    std::fill(levels.begin(), levels.end(), 0);
  return levels;
}

// Items of one face and level, in display order: from the highest level
// down to the lowest odd one, every stretch at that level or above is
// reversed.
std::vector<Item> visual_items(const std::vector<const Face*>& faces, const std::vector<FriBidiLevel>& levels) {
  std::vector<Item> items;
  for (size_t i = 0; i < faces.size(); ++i) {
    if (!items.empty() && items.back().face == faces[i] && items.back().level == levels[i]) {
      items.back().end = i + 1;
    } else {
      items.push_back(Item{i, i + 1, faces[i], levels[i]});
    }
  }
  FriBidiLevel highest = 0, lowest_odd = 255;
  for (const auto& it : items) {
    highest = std::max(highest, it.level);
    if (it.level % 2) lowest_odd = std::min(lowest_odd, it.level);
  }
  for (int level = highest; level >= lowest_odd && level > 0; --level) {
    for (size_t i = 0; i < items.size();) {
      if (items[i].level < level) {
        ++i;
        continue;
      }
      size_t j = i;
      while (j < items.size() && items[j].level >= level) ++j;
      std::reverse(items.begin() + static_cast<long>(i), items.begin() + static_cast<long>(j));
      i = j;
    }
  }
  return items;
}

Run shape_item(const Assigned& line, const Item& item, hb_buffer_t* buf) {
  const std::u32string& text = line.spoken;
  hb_buffer_clear_contents(buf);
  hb_buffer_add_utf32(buf, reinterpret_cast<const uint32_t*>(line.shown.data()), static_cast<int>(line.shown.size()),
                      static_cast<unsigned>(item.start), static_cast<int>(item.end - item.start));
  hb_buffer_set_direction(buf, item.level % 2 ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
  // Each character keeps a cluster of its own unless glyphs merge it with
  // others (a ligature, a reordered pre-base vowel), so every glyph can be
  // given the characters it stands for; clusters stay monotonic.
  hb_buffer_set_cluster_level(buf, HB_BUFFER_CLUSTER_LEVEL_MONOTONE_CHARACTERS);
  hb_buffer_guess_segment_properties(buf);
  hb_shape(item.face->shaper, buf, nullptr, 0);
  unsigned count = 0;
  const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &count);
  const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &count);

  // Each cluster's characters run up to the next cluster start above it.
  std::vector<uint32_t> starts;
  for (unsigned i = 0; i < count; ++i) starts.push_back(info[i].cluster);
  std::sort(starts.begin(), starts.end());
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
  auto span_of = [&](uint32_t cluster) {
    auto next = std::upper_bound(starts.begin(), starts.end(), cluster);
    size_t end = next == starts.end() ? item.end : *next;
    return text.substr(cluster, end - cluster);
  };

  // Readers recover right-to-left text from the glyphs' left-to-right
  // order, so a glyph standing for several characters (lam-alef) gives
  // them in that order too.
  const bool rtl = item.level % 2;
  Run run{item.face, {}, rtl};
  for (unsigned i = 0; i < count; ++i) {
    if (run.clusters.empty() || i == 0 || info[i].cluster != info[i - 1].cluster) {
      std::u32string span = span_of(info[i].cluster);
      if (rtl) std::reverse(span.begin(), span.end());
      run.clusters.push_back(Cluster{std::move(span), {}});
    }
    if (info[i].codepoint == 0) continue;  // .notdef
    run.clusters.back().glyphs.push_back(Glyph{static_cast<uint16_t>(info[i].codepoint), pos[i].x_advance,
                                               pos[i].x_offset, pos[i].y_offset});
  }
  std::erase_if(run.clusters, [](const Cluster& c) { return c.glyphs.empty(); });
  return run;
}

struct BufferHolder {
  hb_buffer_t* buf = hb_buffer_create();
  ~BufferHolder() { hb_buffer_destroy(buf); }
};

}  // namespace

bool known_right_to_left(char32_t c) {
  const FriBidiCharType type = fribidi_get_bidi_type(c);
  if (type != FRIBIDI_TYPE_RTL && type != FRIBIDI_TYPE_AL) return false;
  return (c >= 0x0590 && c <= 0x07BF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFE);
}

Line shape_line(Style style, std::string_view utf8, FaceCache& cache) {
  const Assigned assigned = assign_faces(style, utf8, cache);
  Line line{{}, assigned.placeholders};
  if (assigned.spoken.empty()) return line;
  thread_local BufferHolder holder;
  for (const Item& item : visual_items(assigned.faces, bidi_levels(assigned.spoken))) {
    Run run = shape_item(assigned, item, holder.buf);
    if (!run.clusters.empty()) line.runs.push_back(std::move(run));
  }
  return line;
}

}  // namespace zv::services::export_renderer::text_shaper
