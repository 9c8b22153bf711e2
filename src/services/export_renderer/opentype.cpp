/*
 * Reads one face of a TrueType or OpenType file, answers lookups on its glyphs, and writes a
 * smaller TrueType file holding the glyphs asked for. parse() checks the table directory, keeps
 * the whole file and records where the tables start, then fills the metrics, the character ranges
 * and, for CFF outlines, the CIDs. Later lookups read the kept bytes again through those offsets.
 * subset() works in slots: a glyph's place in the list is its new number, the list grows by the
 * components that composites need, and font_file() lays out the finished tables.
 */
#include "services/export_renderer/opentype.h"

#include "services/export_renderer/cff.h"

#include <algorithm>
#include <map>
#include <unordered_map>

namespace zv::services::export_renderer::pdf_writer {

namespace {

// Big-endian reads that fail softly past the end.
struct Reader {
  std::string_view b;
  bool ok = true;
  // Failure is sticky: ok never goes back to true, so a caller can make a row of reads and check
  // once at the end. The second test catches an offset so large that adding n wraps round to a
  // small number.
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

void put16(std::string& out, uint32_t v) {
  out += static_cast<char>((v >> 8) & 0xFF);
  out += static_cast<char>(v & 0xFF);
}

void put32(std::string& out, uint32_t v) {
  put16(out, v >> 16);
  put16(out, v & 0xFFFF);
}

void set16(std::string& s, size_t at, uint32_t v) {
  s[at] = static_cast<char>((v >> 8) & 0xFF);
  s[at + 1] = static_cast<char>(v & 0xFF);
}

uint32_t checksum(std::string_view t) {
  uint32_t sum = 0;
  // A short tail counts as if padded with zeros, so the sum is the same before and after
  // font_file() pads the table: 00 00 00 01 02 gives 1 + 0x02000000 = 0x02000001. The sum wraps at
  // 32 bits.
  for (size_t i = 0; i < t.size(); i += 4) {
    uint32_t v = 0;
    for (size_t j = 0; j < 4; ++j) v = (v << 8) | (i + j < t.size() ? static_cast<unsigned char>(t[i + j]) : 0);
    sum += v;
  }
  return sum;
}

// Composite glyph flags.
constexpr uint16_t kArgsAreWords = 0x0001, kArgsAreXYValues = 0x0002, kHaveScale = 0x0008, kMoreComponents = 0x0020,
                   kHaveXYScale = 0x0040, kHaveTwoByTwo = 0x0080;

// Calls `f(position of the component's glyph index)` for each component of a
// composite glyph; stops quietly at a malformed record.
template <class F>
void for_each_component(std::string_view glyph, F f) {
  Reader r{glyph};
  if (glyph.size() < 10 || r.i16(0) >= 0) return;
  size_t at = 10;
  for (int guard = 0; guard < 256; ++guard) {
    uint16_t flags = r.u16(at);
    if (!r.ok || at + 4 > glyph.size()) return;
    // The callback gets the position rather than the value, so it can read the index or overwrite
    // it in place; subset() does both.
    f(at + 2);
    // Flags and index take 4 bytes, the two arguments 4 or 2, then comes at most one transform.
    // With flags 0x0023 the record at 10 ends at 18, and another follows there.
    at += 4 + ((flags & kArgsAreWords) ? 4 : 2);
    if (flags & kHaveScale) at += 2;
    else if (flags & kHaveXYScale) at += 4;
    else if (flags & kHaveTwoByTwo) at += 8;
    if (!(flags & kMoreComponents)) return;
  }
}

}  // namespace

namespace {

// Where the face's table directory starts: the file's start, or the entry a
// collection (.ttc) gives for `face`.
Result<size_t> face_directory(Reader& r, uint32_t face) {
  if (r.u32(0) != 0x74746366) {  // 'ttcf'
    if (face != 0) return fail("no such face in the file");
    return size_t{0};
  }
  uint32_t faces = r.u32(8);
  if (!r.ok || face >= faces) return fail("no such face in the collection");
  // After a 12-byte header come 4-byte offsets, so face 2 is read at 20. A read past the end gives
  // 0 and leaves r.ok false, which parse() checks.
  return size_t{r.u32(12 + 4 * static_cast<size_t>(face))};
}

struct TableSpan {
  uint32_t offset = 0, length = 0;
};
using TableMap = std::map<std::string, TableSpan, std::less<>>;

// The table records of the directory at `dir`, each checked to lie inside
// the file, and the tables the outlines need all present.
Result<TableMap> read_tables(Reader& r, size_t dir, bool cff) {
  TableMap tables;
  uint16_t num_tables = r.u16(dir + 4);
  for (uint16_t i = 0; i < num_tables; ++i) {
    size_t rec = dir + 12 + 16 * static_cast<size_t>(i);
    uint32_t off = r.u32(rec + 8), len = r.u32(rec + 12);
    if (!r.ok) return fail("truncated table directory");
    // Added in 64 bits, as 0xFFFFFFF0 + 0x20 would wrap to 0x10 in 32 and pass.
    if (static_cast<uint64_t>(off) + len > r.b.size()) return fail("table outside the file");
    tables[std::string(r.b.substr(rec, 4))] = {off, len};
  }
  // CFF2 (variable) outlines are not embeddable as they stand.
  for (const char* need : {"cmap", "head", "hhea", "hmtx", "maxp", cff ? "CFF " : "glyf", cff ? "CFF " : "loca"}) {
    if (!tables.count(need)) return fail(std::string("missing table ") + need);
  }
  return tables;
}

}  // namespace

Result<OpenTypeFont> OpenTypeFont::parse(std::string bytes, uint32_t face) {
  OpenTypeFont f;
  Reader r{bytes};
  ZV_TRY(dir, face_directory(r, face));
  uint32_t version = r.u32(dir);
  const bool cff = version == 0x4F54544F;  // 'OTTO'
  if (!r.ok || (version != 0x00010000 && version != 0x74727565 && !cff)) return fail("not an OpenType font");
  ZV_TRY(tables, read_tables(r, dir, cff));
  auto table = [&](const char* tag) {
    auto it = tables.find(tag);
    return it == tables.end() ? Table{} : Table{it->second.offset, it->second.length};
  };
  f.head_ = table("head"), f.hhea_ = table("hhea"), f.maxp_ = table("maxp"), f.hmtx_ = table("hmtx");
  // The header's version decides which outlines count, whatever else the file carries.
  if (cff) {
    f.cff_ = table("CFF ");
  } else {
    f.loca_ = table("loca"), f.glyf_ = table("glyf");
    f.cvt_ = table("cvt "), f.fpgm_ = table("fpgm"), f.prep_ = table("prep");
  }
  // From here r must not be used, as it views the string moved away. The recorded offsets count
  // from the start of the file and hold for f.bytes as well.
  f.bytes = std::move(bytes);
  f.face = face;
  ZV_TRY(f.read_metrics());
  ZV_TRY(f.read_cmap(table("cmap")));
  if (cff) {
    if (f.cff_.length == 0) return fail("empty CFF table");
    ZV_TRY(cids, cff::read_cids(std::string_view(f.bytes).substr(f.cff_.offset, f.cff_.length), f.glyph_count()));
    f.cids_ = std::move(cids);
  }
  return f;
}

Status OpenTypeFont::read_metrics() {
  Reader r{bytes};
  // Reader only notices the end of the file, so the fixed fields are first checked to lie inside
  // their own tables. subset() relies on these lengths when it patches its copies.
  if (head_.length < 54 || hhea_.length < 36 || maxp_.length < 6) return fail("bad font header");
  size_t head = head_.offset, hhea = hhea_.offset, maxp = maxp_.offset;
  units_per_em = r.u16(head + 18);
  for (int i = 0; i < 4; ++i) bbox[i] = r.i16(head + 36 + 2 * i);
  long_loca_ = r.i16(head + 50) == 1;
  ascent = r.i16(hhea + 4);
  descent = r.i16(hhea + 6);
  uint16_t num_hmetrics = r.u16(hhea + 34);
  uint16_t num_glyphs = r.u16(maxp + 4);
  if (!r.ok || units_per_em == 0 || num_hmetrics == 0 || num_hmetrics > num_glyphs) return fail("bad font header");
  num_hmetrics_ = num_hmetrics;
  size_t hmtx = hmtx_.offset;
  // The first num_hmetrics glyphs have 4 bytes each (advance and bearing), the rest 2 (bearing
  // only): 3 full records among 5 glyphs make 16 bytes.
  if (static_cast<size_t>(num_hmetrics) * 4 + (num_glyphs - num_hmetrics) * 2 > hmtx_.length)
    return fail("bad metrics table");
  // One entry more than there are glyphs, because a glyph ends where the next one starts.
  if (!has_cff() && (static_cast<size_t>(num_glyphs) + 1) * (long_loca_ ? 4 : 2) > loca_.length)
    return fail("bad glyph index");
  advances.reserve(num_glyphs);
  for (uint16_t g = 0; g < num_glyphs; ++g) {
    // Glyphs past the last full record share its advance. One entry per glyph makes
    // advances.size() the glyph count that the lookups check against.
    advances.push_back(r.u16(hmtx + 4 * static_cast<size_t>(std::min<uint16_t>(g, num_hmetrics - 1))));
  }
  return {};
}

Status OpenTypeFont::read_cmap(const Table& table) {
  // Prefer a full-repertoire (format 12) Unicode subtable, else a BMP one.
  Reader r{bytes};
  size_t cmap = table.offset;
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
  if (best_rank == 2) {
    format12_ = true;
    uint32_t groups = r.u32(best + 12);
    // A group takes 12 bytes, so a count the file could not hold is refused before the loop runs.
    if (!r.ok || groups > bytes.size() / 12) return fail("bad character map");
    for (uint32_t i = 0; i < groups; ++i) {
      size_t g = best + 16 + 12 * static_cast<size_t>(i);
      ranges_.push_back(Range{r.u32(g), r.u32(g + 4), r.u32(g + 8), 0, 0});
    }
  } else {
    uint16_t segs = r.u16(best + 6) / 2;
    // Four arrays of 2-byte entries follow each other, with 2 spare bytes after the first. With 3
    // segments they start at 14, 22, 28 and 34 from the subtable.
    size_t ends = best + 14, starts = ends + 2 * segs + 2, deltas = starts + 2 * segs, offsets = deltas + 2 * segs;
    for (uint16_t i = 0; i < segs; ++i) {
      uint16_t ro = r.u16(offsets + 2 * i);
      // A nonzero range offset counts from its own place in the array; it is turned into a
      // position in the file here, and 0 keeps meaning that the delta alone gives the glyph.
      ranges_.push_back(Range{r.u16(starts + 2 * i), r.u16(ends + 2 * i), 0, r.i16(deltas + 2 * i),
                              ro ? static_cast<uint32_t>(offsets + 2 * i + ro) : 0});
    }
  }
  if (!r.ok) return fail("bad character map");
  // glyph_for() does a binary search, which needs the ranges by ascending start.
  std::stable_sort(ranges_.begin(), ranges_.end(), [](const Range& a, const Range& b) { return a.first < b.first; });
  return {};
}

uint16_t OpenTypeFont::cid_of(uint16_t glyph) const { return glyph < cids_.size() ? cids_[glyph] : glyph; }

Result<std::string> OpenTypeFont::cff_subset(const std::vector<uint16_t>& glyphs) const {
  // A name-keyed program is addressed by glyph, so its glyphs keep their places.
  return cff::subset_program(bytes, face, glyphs, cids_.empty());
}

uint16_t OpenTypeFont::glyph_for(char32_t c) const {
  // The last range starting at or before c; ranges do not overlap in sane fonts.
  auto it = std::upper_bound(ranges_.begin(), ranges_.end(), c,
                             [](char32_t v, const Range& range) { return v < range.first; });
  if (it == ranges_.begin()) return 0;
  const Range& range = *--it;
  if (c > range.last) return 0;
  Reader r{bytes};
  uint32_t glyph;
  if (format12_) {
    glyph = range.glyph_start + (c - range.first);
  } else if (range.range_offset == 0) {
    // Wraps at 16 bits as the format wants: 'A' (65) with delta -36 gives 29, and a negative sum
    // comes round to the top of the range.
    glyph = (c + static_cast<uint32_t>(range.delta)) & 0xFFFF;
  } else {
    glyph = r.u16(range.range_offset + 2 * (c - range.first));
    if (!r.ok) return 0;
    // 0 in the glyph array means no glyph, so the delta must not turn it into another one.
    if (glyph != 0) glyph = (glyph + static_cast<uint32_t>(range.delta)) & 0xFFFF;
  }
  return glyph < advances.size() ? static_cast<uint16_t>(glyph) : 0;
}

int OpenTypeFont::width_of(uint16_t glyph) const {
  if (glyph >= advances.size()) return 0;
  // In thousandths of the em, cut down to a whole number: 1229 of 2048 units gives 600.
  // read_metrics() has refused a zero unit count.
  return static_cast<int>(advances[glyph] * 1000L / units_per_em);
}

std::string_view OpenTypeFont::glyph_data(uint16_t glyph) const {
  if (glyph >= advances.size()) return {};
  Reader r{bytes};
  size_t at = loca_.offset + static_cast<size_t>(glyph) * (long_loca_ ? 4 : 2);
  // Short entries hold half the offset. Equal start and end, as for a space, give an empty view;
  // the view lasts as long as bytes stays untouched.
  uint32_t start = long_loca_ ? r.u32(at) : 2u * r.u16(at);
  uint32_t end = long_loca_ ? r.u32(at + 4) : 2u * r.u16(at + 2);
  if (!r.ok || end < start || end > glyf_.length) return {};
  return std::string_view(bytes).substr(glyf_.offset + start, end - start);
}

int16_t OpenTypeFont::left_bearing(uint16_t glyph) const {
  Reader r{bytes};
  size_t at = glyph < num_hmetrics_ ? hmtx_.offset + 4 * static_cast<size_t>(glyph) + 2
                                    : hmtx_.offset + 4 * static_cast<size_t>(num_hmetrics_) +
                                          2 * static_cast<size_t>(glyph - num_hmetrics_);
  return r.i16(at);
}

namespace {

// A font file of `tables` (in tag order), with its checksums.
std::string font_file(const std::vector<std::pair<std::string, std::string>>& tables) {
  // The header wants the largest power of two not above n: 9 tables give 8, log2 3, a search range
  // of 128 and a remainder of 16.
  const uint16_t n = static_cast<uint16_t>(tables.size());
  uint16_t power = 1, log2 = 0;
  while (power * 2 <= n) power *= 2, ++log2;
  std::string out;
  put32(out, 0x00010000);
  put16(out, n), put16(out, power * 16), put16(out, log2), put16(out, n * 16 - power * 16);
  size_t offset = 12 + 16 * static_cast<size_t>(n), head_at = 0;
  for (const auto& [tag, data] : tables) {
    out += tag;
    put32(out, checksum(data));
    put32(out, static_cast<uint32_t>(offset));
    put32(out, static_cast<uint32_t>(data.size()));
    if (tag == "head") head_at = offset;
    offset += (data.size() + 3) & ~size_t{3};
  }
  for (const auto& [tag, data] : tables) {
    out += data;
    while (out.size() % 4) out += '\0';
  }
  // Chosen so that the sum over the whole file comes to the constant. Written last, since it
  // covers the directory and the tables; head has to be among them, or the write would hit the
  // start of the file.
  uint32_t adjust = 0xB1B0AFBA - checksum(out);
  set16(out, head_at + 8, adjust >> 16), set16(out, head_at + 10, adjust & 0xFFFF);
  return out;
}

}  // namespace

std::string OpenTypeFont::assembled_glyph(const GlyphAssembly& assembly,
                                          const std::unordered_map<uint16_t, uint16_t>& renumber) const {
  // The bounding box of the parts where they stand; parts without
  // outlines (a space) add nothing.
  int x_min = 0x7FFF, y_min = 0x7FFF, x_max = -0x8000, y_max = -0x8000;
  for (const auto& part : assembly.parts) {
    Reader r{glyph_data(part.glyph)};
    if (r.b.size() < 10) continue;
    x_min = std::min(x_min, r.i16(2) + part.dx), y_min = std::min(y_min, r.i16(4) + part.dy);
    x_max = std::max(x_max, r.i16(6) + part.dx), y_max = std::max(y_max, r.i16(8) + part.dy);
  }
  // Still untouched when no part has outlines; the box then collapses to zero.
  if (x_min > x_max) x_min = y_min = x_max = y_max = 0;
  auto clamp16 = [](int v) { return static_cast<uint32_t>(static_cast<uint16_t>(std::clamp(v, -0x8000, 0x7FFF))); };
  std::string data;
  put16(data, 0xFFFF);  // a composite: -1 contours
  put16(data, clamp16(x_min)), put16(data, clamp16(y_min)), put16(data, clamp16(x_max)), put16(data, clamp16(y_max));
  for (size_t i = 0; i < assembly.parts.size(); ++i) {
    const auto& part = assembly.parts[i];
    const bool more = i + 1 < assembly.parts.size();
    put16(data, kArgsAreWords | kArgsAreXYValues | (more ? kMoreComponents : 0));
    auto it = renumber.find(part.glyph);
    put16(data, it == renumber.end() ? 0 : it->second);
    put16(data, static_cast<uint16_t>(part.dx)), put16(data, static_cast<uint16_t>(part.dy));
  }
  return data;
}

std::string OpenTypeFont::subset(std::vector<uint16_t> glyphs,
                                 const std::unordered_map<uint16_t, GlyphAssembly>& assemblies) const {
  std::unordered_map<uint16_t, uint16_t> renumber;
  for (size_t i = 0; i < glyphs.size(); ++i) {
    // A slot taken by an assembly draws that and not glyphs[i], so it must not become the target
    // for the glyph's number. A glyph listed twice maps to its first slot.
    if (!assemblies.contains(static_cast<uint16_t>(i))) renumber.emplace(glyphs[i], static_cast<uint16_t>(i));
  }
  auto pull_in = [&](uint16_t component) {
    // With glyphs {0, 36, 50} component 70 gets number 3 and is appended, while 36 keeps 1. The
    // limit holds the count to what 16 bits can store.
    if (glyphs.size() < 0xFFFF && renumber.emplace(component, static_cast<uint16_t>(glyphs.size())).second)
      glyphs.push_back(component);
  };
  size_t deepest = 0;  // parts of one assembly
  for (const auto& [slot, assembly] : assemblies) {
    deepest = std::max(deepest, assembly.parts.size());
    for (const auto& part : assembly.parts) pull_in(part.glyph);
  }
  // Pull in the components of composites (which may be composites themselves).
  for (size_t i = 0; i < glyphs.size() && glyphs.size() < 0xFFFF; ++i) {
    if (assemblies.contains(static_cast<uint16_t>(i))) continue;
    // The list grows while it is walked, so nested composites are followed too; emplace() takes a
    // glyph once, so composites that refer to each other come to an end. The view points into
    // bytes, not into the list, and survives its growth.
    std::string_view data = glyph_data(glyphs[i]);
    for_each_component(data, [&](size_t at) { pull_in(Reader{data}.u16(at)); });
  }

  std::string glyf, loca, hmtx;
  for (size_t i = 0; i < glyphs.size(); ++i) {
    // Taken before the glyph is added and after padding to 4: a 10-byte glyph at 0 puts the next
    // at 12.
    put32(loca, static_cast<uint32_t>(glyf.size()));
    const uint16_t old = glyphs[i];
    if (auto it = assemblies.find(static_cast<uint16_t>(i)); it != assemblies.end()) {
      const std::string data = assembled_glyph(it->second, renumber);
      glyf += data;
      put16(hmtx, it->second.advance);
      // The bearing is the box's left edge, read back from the header just written.
      put16(hmtx, static_cast<uint16_t>(Reader{data}.i16(2)));
    } else {
      std::string data(glyph_data(old));
      for_each_component(data, [&](size_t at) {
        auto it = renumber.find(Reader{data}.u16(at));
        set16(data, at, it == renumber.end() ? 0 : it->second);  // past the glyph limit: .notdef
      });
      glyf += data;
      put16(hmtx, old < advances.size() ? advances[old] : 0);
      put16(hmtx, static_cast<uint16_t>(left_bearing(old)));
    }
    while (glyf.size() % 4) glyf += '\0';
  }
  put32(loca, static_cast<uint32_t>(glyf.size()));

  const std::string_view all(bytes);
  std::string head(all.substr(head_.offset, head_.length));
  set16(head, 8, 0), set16(head, 10, 0);  // checkSumAdjustment, filled in below
  set16(head, 50, 1);                      // long glyph offsets
  std::string hhea(all.substr(hhea_.offset, hhea_.length));
  // Each glyph got a full advance and bearing pair above, so this count equals the glyph count in
  // maxp.
  set16(hhea, 34, static_cast<uint32_t>(glyphs.size()));
  std::string maxp(all.substr(maxp_.offset, maxp_.length));
  set16(maxp, 4, static_cast<uint32_t>(glyphs.size()));
  if (!assemblies.empty() && maxp.size() >= 32) {
    // An assembly holds up to `deepest` parts, one level above theirs.
    Reader r{maxp};
    set16(maxp, 28, std::max<uint32_t>(r.u16(28), static_cast<uint32_t>(deepest)));
    // Depth 0 or 1 becomes 2 and 2 becomes 3, as a part may itself be a composite.
    set16(maxp, 30, std::min<uint32_t>(std::max<uint32_t>(r.u16(30), 1) + 1, 0xFFFF));
  }

  std::vector<std::pair<std::string, std::string>> tables;  // tag order
  // The hinting tables are copied whole, since glyph programs may refer to any entry. No cmap is
  // written, so glyphs of the subset are addressed by slot.
  if (cvt_.length) tables.emplace_back("cvt ", std::string(all.substr(cvt_.offset, cvt_.length)));
  if (fpgm_.length) tables.emplace_back("fpgm", std::string(all.substr(fpgm_.offset, fpgm_.length)));
  tables.emplace_back("glyf", std::move(glyf));
  tables.emplace_back("head", std::move(head));
  tables.emplace_back("hhea", std::move(hhea));
  tables.emplace_back("hmtx", std::move(hmtx));
  tables.emplace_back("loca", std::move(loca));
  tables.emplace_back("maxp", std::move(maxp));
  if (prep_.length) tables.emplace_back("prep", std::string(all.substr(prep_.offset, prep_.length)));

  return font_file(tables);
}

}  // namespace zv::services::export_renderer::pdf_writer
