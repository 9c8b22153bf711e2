/*
 * Reads the character numbers out of a CFF table and cuts a font down to the glyphs in use.
 * read_cids walks header, name INDEX and Top DICT to reach the charset, with every read going
 * through a Cursor that remembers failure. subset_program leaves the outlines to HarfBuzz and
 * returns the bare CFF table, not a whole font file.
 */
#include "services/export_renderer/cff.h"

#include <hb-subset.h>
#include <hb.h>

#include <memory>

namespace zv::services::export_renderer::cff {

namespace {

// Big-endian reads over the table that fail softly past its end.
struct Cursor {
  // Once ok is false it stays false, and a failed read gives 0 without moving, so callers may read
  // several fields and test ok once at the end.
  std::string_view b;
  size_t at = 0;
  bool ok = true;
  uint32_t take(int n) {
    if (at + n > b.size()) {
      ok = false;
      return 0;
    }
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(b[at++]);
    return v;
  }
};

// An INDEX: the entries' bounds within the table. Moves past it.
std::vector<std::pair<size_t, size_t>> read_index(Cursor& c) {
  std::vector<std::pair<size_t, size_t>> entries;
  uint32_t count = c.take(2);
  // An empty INDEX is its two count bytes alone, with no offset size after them.
  if (count == 0 || !c.ok) return entries;
  int off_size = static_cast<int>(c.take(1));
  // Checked before the loop, so a false count cannot make the offsets list outgrow the table.
  if (off_size < 1 || off_size > 4 || (count + 1) * static_cast<size_t>(off_size) > c.b.size()) {
    c.ok = false;
    return entries;
  }
  std::vector<uint32_t> offsets;
  for (uint32_t i = 0; i <= count; ++i) offsets.push_back(c.take(off_size));
  // With an INDEX at byte 4, two entries, one-byte offsets 1, 4, 6: reading stops at 10, data is
  // 9, the entries are 10 to 13 and 13 to 15, and the cursor ends at 15.
  const size_t data = c.at - 1;  // offsets count from 1
  for (uint32_t i = 0; i < count; ++i) {
    if (offsets[i] < 1 || offsets[i + 1] < offsets[i]) c.ok = false;
    // Bounds are added even when they are bad, so the caller must test ok before using them.
    entries.emplace_back(data + offsets[i], data + offsets[i + 1]);
  }
  c.at = data + offsets[count];
  if (c.at > c.b.size()) c.ok = false;
  return entries;
}

struct TopDict {
  bool cid_keyed = false;
  int64_t charset = 0;
};

// The two entries of the Top DICT that matter here: ROS (12 30) marks a
// CID-keyed program, and the charset's offset (15).
Result<TopDict> read_top_dict(std::string_view dict) {
  // Operands come before their operator, so numbers pile up until a byte of 21 or less uses and
  // clears them.
  TopDict top;
  std::vector<int64_t> operands;
  Cursor c{dict};
  while (c.ok && c.at < dict.size()) {
    uint32_t b0 = c.take(1);
    if (b0 <= 21) {
      // Two-byte operators become 1200 plus their second byte, which keeps 12 30 apart from a
      // plain 30.
      uint32_t op = b0 == 12 ? 1200 + c.take(1) : b0;
      if (op == 1230) top.cid_keyed = true;
      if (op == 15 && !operands.empty()) top.charset = operands.back();
      operands.clear();
    } else if (b0 == 28) {
      operands.push_back(static_cast<int16_t>(c.take(2)));
    } else if (b0 == 29) {
      operands.push_back(static_cast<int32_t>(c.take(4)));
    } else if (b0 == 30) {  // a real: nibbles up to an 0xF
      // The value is not needed, so only its end is looked for; the 0 pushed afterwards holds its
      // place among the operands.
      for (uint32_t n = 0; c.ok && (n & 0x0F) != 0x0F && (n & 0xF0) != 0xF0;) n = c.take(1);
      operands.push_back(0);
    } else if (b0 >= 32 && b0 <= 246) {
      operands.push_back(static_cast<int64_t>(b0) - 139);
    } else if (b0 >= 247 && b0 <= 250) {
      // Two-byte numbers run from 108 (247, 0) to 1131 (250, 255); the next branch mirrors them
      // from -108 to -1131.
      operands.push_back((static_cast<int64_t>(b0) - 247) * 256 + c.take(1) + 108);
    } else if (b0 >= 251 && b0 <= 254) {
      operands.push_back(-(static_cast<int64_t>(b0) - 251) * 256 - c.take(1) - 108);
    } else {
      return fail("bad CFF dictionary");
    }
  }
  if (!c.ok) return fail("bad CFF dictionary");
  return top;
}

}  // namespace

// The result is indexed by glyph number. An empty list is no error: it means that the program is
// not CID-keyed.
Result<std::vector<uint16_t>> read_cids(std::string_view table, uint16_t glyph_count) {
  Cursor c{table};
  c.take(2);
  c.at = c.take(1);  // header size
  read_index(c);     // names
  auto tops = read_index(c);
  if (!c.ok || tops.empty()) return fail("bad CFF header");
  ZV_TRY(top, read_top_dict(table.substr(tops[0].first, tops[0].second - tops[0].first)));
  if (!top.cid_keyed) return std::vector<uint16_t>{};
  // A dictionary without a charset entry leaves the offset at 0 and is refused here too.
  if (top.charset <= 0 || static_cast<uint64_t>(top.charset) >= table.size()) return fail("bad CFF charset");
  // Glyph 0 is not listed in the charset, so its 0 is put in first and the data begins with glyph
  // 1.
  std::vector<uint16_t> cids{0};
  cids.reserve(glyph_count);
  c = Cursor{table, static_cast<size_t>(top.charset)};
  const uint32_t format = c.take(1);
  if (format > 2) return fail("bad CFF charset");
  while (c.ok && cids.size() < glyph_count) {
    uint32_t first = c.take(2);
    // Format 0 lists single numbers; 1 and 2 list runs, with the count of further members in one
    // or two bytes. A first of 10 with 2 left gives 10, 11, 12. A run reaching past glyph_count is
    // cut there.
    uint32_t left = format == 0 ? 0 : c.take(format == 1 ? 1 : 2);
    for (uint32_t i = 0; i <= left && cids.size() < glyph_count; ++i) cids.push_back(static_cast<uint16_t>(first + i));
  }
  if (!c.ok) return fail("bad CFF charset");
  return cids;
}

Result<std::string> subset_program(std::string_view font_file, uint32_t face, const std::vector<uint16_t>& glyphs,
                                   bool keep_glyph_numbers) {
  auto destroy_blob = [](hb_blob_t* b) { hb_blob_destroy(b); };
  auto destroy_face = [](hb_face_t* f) { hb_face_destroy(f); };
  // The blob borrows font_file's bytes without copying, so they must stay in place until the
  // subset is made.
  std::unique_ptr<hb_blob_t, decltype(destroy_blob)> blob(
      hb_blob_create(font_file.data(), static_cast<unsigned>(font_file.size()), HB_MEMORY_MODE_READONLY, nullptr,
                     nullptr),
      destroy_blob);
  std::unique_ptr<hb_face_t, decltype(destroy_face)> source(hb_face_create(blob.get(), face), destroy_face);
  std::unique_ptr<hb_subset_input_t, void (*)(hb_subset_input_t*)> input(hb_subset_input_create_or_fail(),
                                                                         hb_subset_input_destroy);
  if (!input) return fail("out of memory");
  for (uint16_t g : glyphs) hb_set_add(hb_subset_input_glyph_set(input.get()), g);
  // Glyphs drawn are all there is to keep: shaping happened already, so the
  // layout tables (and the glyphs only they reach) go.
  hb_set_t* drop = hb_subset_input_set(input.get(), HB_SUBSET_SETS_DROP_TABLE_TAG);
  for (hb_tag_t tag : {HB_TAG('G', 'S', 'U', 'B'), HB_TAG('G', 'P', 'O', 'S'), HB_TAG('G', 'D', 'E', 'F')})
    hb_set_add(drop, tag);
  // Keeping the numbers lets text already encoded with the old glyph numbers still match;
  // otherwise the kept glyphs are renumbered without gaps.
  hb_subset_input_set_flags(input.get(), keep_glyph_numbers ? HB_SUBSET_FLAGS_RETAIN_GIDS : HB_SUBSET_FLAGS_DEFAULT);
  std::unique_ptr<hb_face_t, decltype(destroy_face)> subset(hb_subset_or_fail(source.get(), input.get()),
                                                            destroy_face);
  if (!subset) return fail("the CFF outlines could not be subset");
  std::unique_ptr<hb_blob_t, decltype(destroy_blob)> cff(
      hb_face_reference_table(subset.get(), HB_TAG('C', 'F', 'F', ' ')), destroy_blob);
  unsigned length = 0;
  const char* data = hb_blob_get_data(cff.get(), &length);
  // HarfBuzz gives an empty blob for a table the face does not have, so a font without CFF
  // outlines ends here.
  if (length == 0) return fail("the CFF outlines could not be subset");
  return std::string(data, length);
}

}  // namespace zv::services::export_renderer::cff
