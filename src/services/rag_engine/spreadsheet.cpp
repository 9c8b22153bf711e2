/*
 * Turns workbook bytes into text cells per sheet, and such cells into one plain text.
 * read_workbook picks read_xls or read_xlsx by the leading bytes. The xlsx path resolves sheet
 * names to zip members and loads shared strings and styles before the sheets, because display
 * needs both to turn a stored value into text. The xls path takes cells from freexl and then lays
 * the results of xls_formula_cells over them. Both collect through a CellSink, with one text
 * budget running across the sheets, and its sorted output is the order sheet_text relies on.
 */
#include "services/rag_engine/spreadsheet.h"

#include <freexl.h>
#include <libxml/parser.h>
#include <libxml/xmlreader.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "base/fs_util.h"
#include "base/utf8.h"
#include "services/rag_engine/xml_reader.h"
#include "services/rag_engine/zip_reader.h"

namespace zv::services::rag_engine::ingest {

namespace {

using Cells = std::vector<SheetCell>;

// Cells collected while a sheet is read, with the text bytes they hold.
struct CellSink {
  Cells cells;
  uint64_t bytes = 0;
  // Bytes this sheet may still use. The readers set it before the first add, since at its default
  // of 0 the first text would already be too much.
  uint64_t limit = 0;
  // Once this is set, cells holds only part of the sheet, so the readers fail instead of handing
  // it on.
  bool too_large = false;
  // Returns false only when the budget is passed; an empty text is dropped and still counts as
  // success. Each cell costs its text plus one byte, roughly the separator it will need later, so
  // "abc" adds 4 and many tiny cells cannot slip under the limit.
  bool add(uint32_t row, uint32_t col, std::string text) {
    if (text.empty()) return true;
    bytes += text.size() + 1;
    if (bytes > limit) {
      too_large = true;
      return false;
    }
    cells.push_back({row, col, std::move(text)});
    return true;
  }
  // Consumes the sink and gives its cells by row, then column, one per position. The sort has to
  // be stable: equal positions keep the order in which they were added, and that is how a formula
  // result added after freexl's cell for the same place wins.
  Cells sorted() && {
    std::stable_sort(cells.begin(), cells.end(),
                     [](const SheetCell& a, const SheetCell& b) { return a.row != b.row ? a.row < b.row : a.col < b.col; });
    // A cell written twice shows its last value.
    Cells out;
    for (auto& c : cells) {
      if (!out.empty() && out.back().row == c.row && out.back().col == c.col) out.back() = std::move(c);
      else out.push_back(std::move(c));
    }
    return out;
  }
};

// Letters of a 0-based column. There is no zero digit in this numbering, so each round takes one
// off before dividing: column 27 starts as 28, gives 'B' (27 % 26 = 1), then 27 / 26 = 1 gives
// 'A', making "AB". The 64-bit counter keeps the + 1 from wrapping at the largest column.
std::string column_name(uint32_t col) {
  std::string out;
  for (uint64_t c = uint64_t(col) + 1; c > 0; c = (c - 1) / 26) out.insert(out.begin(), char('A' + (c - 1) % 26));
  return out;
}

// --- dates --------------------------------------------------------------------

std::string two(int64_t v) { return (v < 10 ? "0" : "") + std::to_string(v); }

// Civil date from days since 1970-01-01.
std::string civil_date(int64_t days) {
  // Counts from 1 March of year 0, so that a leap day falls at the end of a counted year. Day 0
  // becomes 719468, which is era 4 and day 135080 of that era.
  int64_t z = days + 719468;
  // An era is 400 years, or 146097 days. The adjustment for negative z makes the division round
  // down, so doe stays within 0 to 146096.
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  // Takes out the leap days before dividing by 365. For doe 135080 that is (135080 - 92 + 3 - 0) /
  // 365 = 369, so y becomes 1969.
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months are numbered from March, 0 to 11, and 153 is the length of five months in a row from
  // March. Day 306 of the year gives mp 10 and d 1, which is 1 January.
  int64_t mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1;
  int64_t m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the counted year that began the March before, so the calendar
  // year is one higher: 1969 becomes 1970.
  if (m <= 2) ++y;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04lld-%s-%s", static_cast<long long>(y), two(m).c_str(), two(d).c_str());
  return buf;
}

// --- xlsx -------------------------------------------------------------------

// The attribute of that local name, whatever its namespace.
std::optional<std::string> attr(xmlTextReaderPtr r, std::string_view name) {
  // Stays nullopt when the attribute is absent, which callers tell apart from one that is present
  // but empty.
  std::optional<std::string> out;
  if (xmlTextReaderMoveToFirstAttribute(r) == 1) {
    do {
      if (local_name(r) == name) {
        const xmlChar* v = xmlTextReaderConstValue(r);
        out = v ? reinterpret_cast<const char*>(v) : "";
        break;
      }
    } while (xmlTextReaderMoveToNextAttribute(r) == 1);
    // Puts the reader back on the element, which is the node that later queries should see.
    xmlTextReaderMoveToElement(r);
  }
  return out;
}

bool is_text_node(int type) {
  return type == XML_READER_TYPE_TEXT || type == XML_READER_TYPE_CDATA ||
         type == XML_READER_TYPE_SIGNIFICANT_WHITESPACE;
}

// Reads one zip member by its full name. A missing member is an ordinary failure, which read_xlsx
// accepts for every part except the workbook itself.
Result<std::string> member(const ZipReader& zip, const std::string& name) {
  auto i = zip.locate(name);
  if (!i) return fail("missing " + name);
  return zip.read(*i);
}

// "B12" → (11, 1).
bool parse_ref(std::string_view ref, uint32_t& row, uint32_t& col) {
  size_t i = 0;
  uint64_t c = 0, r = 0;
  while (i < ref.size() && std::isalpha(static_cast<unsigned char>(ref[i]))) {
    // Letters count from 1, so "AA" gives 1 * 26 + 1 = 27, which is column 26 once made 0-based.
    // The caps here and on the row are tested inside the loops, so a long run of letters or digits
    // cannot overflow.
    c = c * 26 + (std::toupper(static_cast<unsigned char>(ref[i])) - 'A' + 1);
    if (c > 1u << 20) return false;
    ++i;
  }
  if (i == 0 || i == ref.size()) return false;
  for (; i < ref.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(ref[i]))) return false;
    r = r * 10 + (ref[i] - '0');
    if (r > 1u << 24) return false;
  }
  // Rows are written from 1; a row of 0 would wrap to the largest value in the subtraction below.
  if (r == 0) return false;
  row = static_cast<uint32_t>(r - 1), col = static_cast<uint32_t>(c - 1);
  return true;
}

// The strings of the shared table in file order. A cell refers to one by its position, so each si
// element must yield exactly one entry. If the XML breaks midway, the strings read up to there are
// kept.
std::vector<std::string> shared_strings(const std::string& xml) {
  std::vector<std::string> out;
  auto r = xml_reader(xml);
  if (!r) return out;
  bool in_si = false, in_t = false;
  // Depth of open rPh elements. Their text is a reading aid for the string and would otherwise be
  // mixed into it.
  int phonetic = 0;
  std::string cur;
  while (xmlTextReaderRead(r.get()) == 1) {
    int type = xmlTextReaderNodeType(r.get());
    auto name = local_name(r.get());
    if (type == XML_READER_TYPE_ELEMENT) {
      bool empty = xmlTextReaderIsEmptyElement(r.get());
      if (name == "si") {
        in_si = true, cur.clear();
        // An empty element has no end event, so its entry is pushed here; without it, all later
        // indexes would shift by one.
        if (empty) out.emplace_back(), in_si = false;
      } else if (name == "rPh" && !empty) {
        ++phonetic;
      } else if (name == "t" && !empty) {
        in_t = true;
      }
    } else if (type == XML_READER_TYPE_END_ELEMENT) {
      if (name == "si" && in_si) out.push_back(std::move(cur)), cur.clear(), in_si = false;
      else if (name == "rPh" && phonetic > 0) --phonetic;
      else if (name == "t") in_t = false;
    } else if (is_text_node(type) && in_si && in_t && phonetic == 0) {
      // Appends, because a string with mixed formatting is split over several runs, each with its
      // own t element.
      if (const xmlChar* v = xmlTextReaderConstValue(r.get())) cur += reinterpret_cast<const char*>(v);
    }
  }
  return out;
}

// What a number format shows of a serial number: a date, a time, both, or
// neither (a plain number).
struct DateKind {
  bool date = false;
  bool time = false;
};

// Kinds of the format ids that need no format code in the file. cell_style_kinds asks its custom
// formats first, so this decides only ids that the file does not define; an unlisted id means a
// plain number.
DateKind builtin_date_kind(uint32_t id) {
  if ((id >= 14 && id <= 17) || (id >= 27 && id <= 31) || (id >= 50 && id <= 58)) return {true, false};
  if (id == 22) return {true, true};
  if ((id >= 18 && id <= 21) || (id >= 45 && id <= 47) || (id >= 32 && id <= 36)) return {false, true};
  return {};
}

// Date and time letters outside quoted text, escapes and bracketed parts
// ([h] and [mm] elapsed times count as times, colours and locales not).
DateKind format_code_kind(std::string_view code) {
  DateKind k;
  for (size_t i = 0; i < code.size(); ++i) {
    char c = static_cast<char>(std::tolower(static_cast<unsigned char>(code[i])));
    if (c == '"') {
      // Jumps to the closing quote, so that letters in literal text such as "days" are not taken
      // for date letters. An unclosed quote ends the scan with what was found so far.
      auto end = code.find('"', i + 1);
      if (end == std::string_view::npos) break;
      i = end;
    } else if (c == '\\' || c == '_' || c == '*') {
      // These three take the next character as their operand, so it is skipped along with them.
      ++i;
    } else if (c == '[') {
      auto end = code.find(']', i + 1);
      if (end == std::string_view::npos) break;
      std::string_view inner = code.substr(i + 1, end - i - 1);
      if (!inner.empty() && (std::tolower(inner[0]) == 'h' || std::tolower(inner[0]) == 'm' || std::tolower(inner[0]) == 's'))
        k.time = true;
      i = end;
    } else if (c == ';') {
      break;  // the first section decides
    } else if (c == 'd' || c == 'y') {
      k.date = true;
    } else if (c == 'h' || c == 's') {
      k.time = true;  // "m" beside them is minutes
    }
  }
  if (!k.date && !k.time) {
    // A format of months alone ("mmm") still shows a date.
    for (size_t i = 0; i < code.size(); ++i) {
      if (code[i] == '"') {
        auto end = code.find('"', i + 1);
        if (end == std::string_view::npos) break;
        i = end;
      } else if (code[i] == ';') {
        // A zero or a number sign anywhere in the code marks it as a number format, and then a
        // lone m does not make it a date.
        break;
      } else if (std::tolower(static_cast<unsigned char>(code[i])) == 'm' && code.find('0') == std::string_view::npos &&
                 code.find('#') == std::string_view::npos) {
        k.date = true;
      }
    }
  }
  return k;
}

// The date kind of each cell style (the `s` index of a cell).
std::vector<DateKind> cell_style_kinds(const std::string& xml) {
  std::vector<DateKind> out;
  std::map<uint32_t, DateKind> custom;
  auto r = xml_reader(xml);
  if (!r) return out;
  // The xf elements of other lists, such as cellStyleXfs, must not be counted, or the indexes used
  // by cells would be off.
  int in_xfs = 0;
  while (xmlTextReaderRead(r.get()) == 1) {
    int type = xmlTextReaderNodeType(r.get());
    auto name = local_name(r.get());
    if (type == XML_READER_TYPE_ELEMENT) {
      if (name == "numFmt") {
        auto id = attr(r.get(), "numFmtId");
        auto code = attr(r.get(), "formatCode");
        if (id && code) custom[static_cast<uint32_t>(std::strtoul(id->c_str(), nullptr, 10))] = format_code_kind(*code);
      } else if (name == "cellXfs") {
        if (!xmlTextReaderIsEmptyElement(r.get())) in_xfs = 1;
      } else if (name == "xf" && in_xfs) {
        auto id = attr(r.get(), "numFmtId");
        uint32_t n = id ? static_cast<uint32_t>(std::strtoul(id->c_str(), nullptr, 10)) : 0;
        // The file's own definition of an id comes before the built-in meaning.
        auto it = custom.find(n);
        out.push_back(it != custom.end() ? it->second : builtin_date_kind(n));
      }
    } else if (type == XML_READER_TYPE_END_ELEMENT && name == "cellXfs") {
      in_xfs = 0;
    }
  }
  return out;
}

struct BookStyle {
  std::vector<DateKind> styles;
  bool base_1904 = false;
};

// Text a cell shows, from its t attribute, its raw value and its style index. An empty result
// means that the cell is dropped by CellSink::add. Value "45418" becomes 2024-05-06 under a date
// style and stays 45418 under a plain one.
std::string display(const std::string& type, const std::string& value, const std::string& style,
                    const std::vector<std::string>& sst, const BookStyle& book) {
  if (type == "s") {
    char* end = nullptr;
    unsigned long i = std::strtoul(value.c_str(), &end, 10);
    // The index has to be a whole number within the table; anything else shows nothing.
    if (end == value.c_str() || *end || i >= sst.size()) return "";
    return sst[i];
  }
  if (type == "b") return value == "1" ? "TRUE" : value == "0" ? "FALSE" : value;
  // These types already carry their final text, so no number or date handling applies.
  if (type == "str" || type == "inlineStr" || type == "e" || type == "d") return value;
  if (value.empty()) return value;
  char* end = nullptr;
  double d = std::strtod(value.c_str(), &end);
  // A value that is not wholly a number is shown as written instead of being cut at the first odd
  // character.
  if (end == value.c_str() || *end) return value;
  if (!style.empty()) {
    unsigned long s = std::strtoul(style.c_str(), nullptr, 10);
    // A style index beyond the table falls through to the plain number.
    if (s < book.styles.size() && (book.styles[s].date || book.styles[s].time))
      return serial_date_text(d, book.styles[s].date, book.styles[s].time, book.base_1904);
  }
  return number_text(d);
}

// Reads one worksheet's cells; false when its XML is broken.
bool xlsx_sheet(const std::string& xml, const std::vector<std::string>& sst, const BookStyle& book, CellSink& sink) {
  auto r = xml_reader(xml);
  if (!r) return false;
  uint32_t row = 0, col = 0;
  bool have_row = false, in_cell = false, in_v = false, in_is_t = false, in_is = false;
  std::string ctype, style, value;
  int rc;
  while ((rc = xmlTextReaderRead(r.get())) == 1) {
    int type = xmlTextReaderNodeType(r.get());
    auto name = local_name(r.get());
    if (type == XML_READER_TYPE_ELEMENT) {
      bool empty = xmlTextReaderIsEmptyElement(r.get());
      if (name == "row") {
        // The r attribute is optional. A row without a usable one follows the row before it, and
        // the first such row is row 0.
        uint32_t next = have_row ? row + 1 : 0;
        if (auto n = attr(r.get(), "r")) {
          char* end = nullptr;
          unsigned long v = std::strtoul(n->c_str(), &end, 10);
          if (end != n->c_str() && !*end && v > 0 && v <= (1u << 24)) next = static_cast<uint32_t>(v - 1);
        }
        // UINT32_MAX stands for no cell yet in this row, so the next cell without a reference
        // lands in column 0.
        row = next, have_row = true, col = UINT32_MAX;
      } else if (name == "c") {
        uint32_t next_col = col == UINT32_MAX ? 0 : col + 1;
        uint32_t rr = row, cc = next_col;
        // A valid reference overrides both counters, and the cells after it count on from there.
        // After "D5", a cell without a reference is E5.
        if (auto ref = attr(r.get(), "r"); ref && parse_ref(*ref, rr, cc)) row = rr, next_col = cc;
        if (!have_row) have_row = true;
        col = next_col;
        ctype = attr(r.get(), "t").value_or("n");
        style = attr(r.get(), "s").value_or("");
        value.clear();
        // A cell without content has no end event, so in_cell must not stay set, or later text
        // could be credited to it.
        in_cell = !empty;
      } else if (in_cell && name == "v" && !empty) {
        in_v = true;
      } else if (in_cell && name == "is") {
        in_is = !empty;
      } else if (in_is && name == "t" && !empty) {
        in_is_t = true;
      }
    } else if (type == XML_READER_TYPE_END_ELEMENT) {
      // Each end tag clears its own flag, so that whitespace between elements is not added to the
      // value.
      if (name == "v") in_v = false;
      else if (name == "t") in_is_t = false;
      else if (name == "is") in_is = false;
      else if (name == "c" && in_cell) {
        in_cell = false;
        // A refused cell ends the sheet early; the sink's flag carries the reason.
        if (!sink.add(row, col, display(ctype, value, style, sst, book))) return true;
      }
    } else if (is_text_node(type) && in_cell && (in_v || in_is_t)) {
      if (const xmlChar* v = xmlTextReaderConstValue(r.get())) value += reinterpret_cast<const char*>(v);
      // Checked while the value grows, since add sees it only at the closing tag and one huge cell
      // could otherwise use far more memory than the limit allows.
      if (value.size() > sink.limit) {
        sink.too_large = true;
        return true;
      }
    }
  }
  // 0 is the regular end of the document; a negative code is a parse error.
  return rc >= 0;
}

// The relationship target as a member name ("worksheets/sheet1.xml" → below xl/).
std::string resolve_target(std::string target) {
  // A leading slash means a path from the root of the package: "/xl/worksheets/sheet1.xml" only
  // loses the slash. Otherwise the path starts at xl/, and a "../" prefix leaves that folder, so
  // "../a/b.xml" becomes "a/b.xml".
  if (!target.empty() && target[0] == '/') return target.substr(1);
  std::string base = "xl/";
  while (target.starts_with("../")) target = target.substr(3), base.clear();
  return base + target;
}

// Only the workbook part is required. A sheet whose target is unknown, or whose XML is missing or
// broken, stays in the result with cells unset, so the list keeps the workbook's order and names.
// Passing a size limit fails the whole call instead.
Result<std::vector<SheetCells>> read_xlsx(std::string_view bytes, uint64_t text_limit) {
  ZV_TRY(zip, ZipReader::open(bytes));
  ZV_TRY(wb, member(zip, "xl/workbook.xml"));
  // Relationship id to member name. It is filled before the workbook is read, because each sheet
  // element names only an id.
  std::map<std::string, std::string> targets;
  if (auto rels = member(zip, "xl/_rels/workbook.xml.rels")) {
    auto r = xml_reader(*rels);
    while (r && xmlTextReaderRead(r.get()) == 1) {
      if (xmlTextReaderNodeType(r.get()) == XML_READER_TYPE_ELEMENT && local_name(r.get()) == "Relationship") {
        auto id = attr(r.get(), "Id");
        auto target = attr(r.get(), "Target");
        if (id && target) targets[*id] = resolve_target(*target);
      }
    }
  }
  BookStyle book;
  std::vector<std::pair<std::string, std::string>> sheets;  // name, member
  {
    auto r = xml_reader(wb);
    if (!r) return fail("workbook.xml cannot be read");
    int rc;
    while ((rc = xmlTextReaderRead(r.get())) == 1) {
      if (xmlTextReaderNodeType(r.get()) != XML_READER_TYPE_ELEMENT) continue;
      if (local_name(r.get()) == "workbookPr") {
        auto v = attr(r.get(), "date1904");
        book.base_1904 = v && (*v == "1" || *v == "true");
      } else if (local_name(r.get()) == "sheet") {
        auto name = attr(r.get(), "name");
        // The id attribute carries a namespace prefix in the file; attr compares local names and
        // so finds it, and sheetId does not match.
        auto id = attr(r.get(), "id");
        if (!name) continue;
        std::string target;
        if (id) {
          if (auto it = targets.find(*id); it != targets.end()) target = it->second;
        }
        sheets.emplace_back(*name, target);
      }
    }
    if (rc < 0) return fail("workbook.xml is not well-formed XML");
  }
  std::vector<std::string> sst;
  if (auto s = member(zip, "xl/sharedStrings.xml")) sst = shared_strings(*s);
  if (auto s = member(zip, "xl/styles.xml")) book.styles = cell_style_kinds(*s);
  std::vector<SheetCells> out;
  uint64_t used = 0;
  for (auto& [name, target] : sheets) {
    SheetCells g{name, std::nullopt};
    if (!target.empty()) {
      auto xml = member(zip, target);
      // An oversized sheet is reported by name, while other read errors only leave the sheet
      // without cells.
      if (!xml && xml.error() == kTooLarge) return fail(target + " is " + kTooLarge);
      CellSink sink;
      // What earlier sheets left of the budget. The min keeps the subtraction from wrapping below
      // zero.
      sink.limit = text_limit - std::min(used, text_limit);
      if (xml && xlsx_sheet(*xml, sst, book, sink)) {
        if (sink.too_large) return fail(kTextTooLarge);
        used += sink.bytes;
        g.cells = std::move(sink).sorted();
      }
    }
    out.push_back(std::move(g));
  }
  return out;
}

// --- xls: the records freexl passes over --------------------------------------

// A compound file's stream, read through its sector chains. Enough of the
// format for the workbook stream of an Excel 97-2003 file.
class Compound {
 public:
  // Keeps a view only, so the bytes must outlive this object; the streams it returns are copies.
  explicit Compound(std::string_view bytes) : b_(bytes) {}

  // Finds a directory entry by name and returns its content. The order matters: the FAT is needed
  // to follow the directory chain, and the root entry must be seen before a small stream can be
  // read. Any broken link gives nullopt instead of partial data.
  std::optional<std::string> stream(std::u16string_view wanted) {
    if (b_.size() < 512) return std::nullopt;
    sector_ = size_t{1} << u16(30);
    if (sector_ < 128 || sector_ > 65536) return std::nullopt;
    if (!load_fat()) return std::nullopt;
    auto dir = chain(u32(48), false);
    if (!dir) return std::nullopt;
    std::optional<std::string> mini_stream;
    for (size_t off = 0; off + 128 <= dir->size(); off += 128) {
      std::string_view e(dir->data() + off, 128);
      // The name length is in bytes and is capped at the 64 the field has; the zero units at its
      // end are removed before comparing.
      size_t name_len = std::min<size_t>(64, le16(e, 64));
      std::u16string name;
      for (size_t i = 0; i + 1 < name_len; i += 2) name.push_back(static_cast<char16_t>(le16(e, i)));
      while (!name.empty() && name.back() == 0) name.pop_back();
      uint32_t start = le32(e, 116);
      uint64_t size = le32(e, 120);
      // The first entry is the root, whose chain is the container holding the blocks of all small
      // streams.
      if (off == 0) {
        mini_stream = chain(start, false);
        continue;
      }
      if (name != wanted) continue;
      // The header sets the cutoff: streams below it live in 64-byte blocks of the mini stream,
      // larger ones in sectors of their own.
      bool mini = size < u32(56);
      std::optional<std::string> data;
      if (mini) {
        if (!mini_stream || !load_minifat()) return std::nullopt;
        data = mini_chain(start, *mini_stream);
      } else {
        data = chain(start, false);
      }
      if (!data || data->size() < size) return std::nullopt;
      // Chains give whole sectors, so the tail past the declared size is cut. A stream of 5000
      // bytes in 512-byte sectors arrives as 5120.
      data->resize(size);
      return data;
    }
    return std::nullopt;
  }

 private:
  static uint16_t le16(std::string_view s, size_t o) {
    return static_cast<uint16_t>(static_cast<unsigned char>(s[o]) | static_cast<unsigned char>(s[o + 1]) << 8);
  }
  static uint32_t le32(std::string_view s, size_t o) { return le16(s, o) | uint32_t(le16(s, o + 2)) << 16; }
  uint16_t u16(size_t o) const { return le16(b_, o); }
  uint32_t u32(size_t o) const { return le32(b_, o); }

  std::optional<std::string_view> sector(uint32_t i) const {
    // Sector 0 begins right after the 512-byte header, so with 512-byte sectors, sector 3 begins
    // at 2048. The 64-bit sum keeps a large index from wrapping back into range.
    uint64_t off = 512 + uint64_t(i) * sector_;
    if (off + sector_ > b_.size()) return std::nullopt;
    return b_.substr(off, sector_);
  }

  // Builds the table that maps each sector to the next one in its chain. The first 109 sectors
  // holding it are listed in the header; further ones come from a linked list of sectors.
  bool load_fat() {
    std::vector<uint32_t> fat_sectors;
    uint32_t count = u32(44);
    for (uint32_t i = 0; i < 109 && fat_sectors.size() < count; ++i) fat_sectors.push_back(u32(76 + 4 * i));
    uint32_t next = u32(68);
    // The guard bounds the walk by the number of sectors in the file, so a list that links back to
    // itself ends.
    for (size_t guard = 0; fat_sectors.size() < count && next < 0xFFFFFFF0 && guard < b_.size() / sector_; ++guard) {
      auto s = sector(next);
      if (!s) return false;
      // The last four bytes of such a sector are the link to the next one, not an entry, hence the
      // strict comparison.
      for (size_t i = 0; i + 4 < sector_ && fat_sectors.size() < count; i += 4) fat_sectors.push_back(le32(*s, i));
      next = le32(*s, sector_ - 4);
    }
    for (uint32_t fs : fat_sectors) {
      auto s = sector(fs);
      if (!s) return false;
      for (size_t i = 0; i < sector_; i += 4) fat_.push_back(le32(*s, i));
    }
    return true;
  }

  // Loaded only when a small stream is asked for, and kept after that.
  bool load_minifat() {
    if (!minifat_.empty()) return true;
    auto data = chain(u32(60), false);
    if (!data) return false;
    for (size_t i = 0; i + 4 <= data->size(); i += 4) minifat_.push_back(le32(*data, i));
    return true;
  }

  // A chain never visits more sectors than the file has, so a looped
  // table ends instead of running on.
  std::optional<std::string> chain(uint32_t start, bool) const {
    std::string out;
    size_t limit = b_.size() / sector_ + 1;
    // Values from 0xFFFFFFF0 up end the chain, so a start in that range gives an empty string and
    // not a failure.
    for (uint32_t s = start; s < 0xFFFFFFF0; s = fat_[s]) {
      if (s >= fat_.size() || limit-- == 0) return std::nullopt;
      auto sec = sector(s);
      if (!sec) return std::nullopt;
      out.append(*sec);
    }
    return out;
  }

  // The same walk as chain, but over 64-byte blocks of the mini stream with their own table: block
  // 3 is bytes 192 to 255.
  std::optional<std::string> mini_chain(uint32_t start, const std::string& mini_stream) const {
    std::string out;
    size_t limit = mini_stream.size() / 64 + 1;
    for (uint32_t s = start; s < 0xFFFFFFF0; s = minifat_[s]) {
      if (s >= minifat_.size() || limit-- == 0 || uint64_t(s) * 64 + 64 > mini_stream.size()) return std::nullopt;
      out.append(mini_stream, size_t(s) * 64, 64);
    }
    return out;
  }

  std::string_view b_;
  size_t sector_ = 512;
  std::vector<uint32_t> fat_;
  std::vector<uint32_t> minifat_;
};

std::string biff_error_text(uint8_t code) {
  switch (code) {
    case 0x00: return "#NULL!";
    case 0x07: return "#DIV/0!";
    case 0x0F: return "#VALUE!";
    case 0x17: return "#REF!";
    case 0x1D: return "#NAME?";
    case 0x24: return "#NUM!";
    case 0x2A: return "#N/A";
    default: return "#ERR" + std::to_string(code);
  }
}

// Little-endian 16-bit value, or 0 when it would reach past the end, so walking a truncated record
// needs no extra checks.
uint16_t rec16(std::string_view s, size_t o) {
  return o + 2 <= s.size() ? static_cast<uint16_t>(static_cast<unsigned char>(s[o]) | static_cast<unsigned char>(s[o + 1]) << 8)
                           : 0;
}

// An XLUnicodeString body (after its character count): Latin-1 or UTF-16.
std::string biff_string(std::string_view s, size_t off, size_t chars) {
  if (off >= s.size()) return {};
  bool wide = static_cast<unsigned char>(s[off]) & 1;
  ++off;
  std::string out;
  for (size_t i = 0; i < chars; ++i) {
    if (wide) {
      if (off + 2 > s.size()) break;
      utf8::append(out, rec16(s, off));
      off += 2;
    } else {
      if (off >= s.size()) break;
      utf8::append(out, static_cast<unsigned char>(s[off]));
      ++off;
    }
  }
  return out;
}

// Formula results and boolean or error constants of each worksheet (in
// BOUNDSHEET order), which freexl reports as empty cells. Booleans a
// formula gives show as 1 and 0 in a General cell, as spreadsheet programs
// show them; boolean constants as TRUE and FALSE.
std::vector<std::vector<SheetCell>> xls_formula_cells(std::string_view bytes) {
  std::vector<std::vector<SheetCell>> out;
  Compound cfb(bytes);
  auto wb = cfb.stream(u"Workbook");
  if (!wb) wb = cfb.stream(u"Book");
  if (!wb) return out;
  std::string_view s = *wb;
  std::vector<uint32_t> sheet_offsets;
  for (size_t pos = 0; pos + 4 <= s.size();) {
    uint16_t type = rec16(s, pos), len = rec16(s, pos + 2);
    // Clamped to the stream, so the size checks on body below also cover a cut-off last record.
    std::string_view body = s.substr(pos + 4, std::min<size_t>(len, s.size() - pos - 4));
    if (type == 0x0085 && body.size() >= 6 && body[5] == 0)
      sheet_offsets.push_back(rec16(body, 0) | uint32_t(rec16(body, 2)) << 16);
    if (type == 0x000A) break;  // end of the globals
    pos += 4 + len;
  }
  for (uint32_t start : sheet_offsets) {
    std::vector<SheetCell> cells;
    // The cell a formula's string result (the record after it) belongs to.
    bool pending_string = false;
    uint32_t pending_row = 0, pending_col = 0;
    for (size_t pos = start; pos + 4 <= s.size();) {
      uint16_t type = rec16(s, pos), len = rec16(s, pos + 2);
      std::string_view body = s.substr(pos + 4, std::min<size_t>(len, s.size() - pos - 4));
      // Moved on before the record is handled, as body already holds the view that is needed.
      pos += 4 + len;
      if (type == 0x000A) break;
      if (type == 0x0006 && body.size() >= 14) {
        uint32_t row = rec16(body, 0), col = rec16(body, 2);
        // The 8-byte result of the formula. It is a double unless its last two bytes are FF FF;
        // then its first byte gives the kind: 0 string, 1 boolean, 2 error, and the third byte
        // holds the boolean or error code.
        std::string_view v = body.substr(6, 8);
        // A new formula drops a string still awaited, so that a later string record cannot land in
        // the wrong cell.
        pending_string = false;
        if (rec16(v, 6) != 0xFFFF) {
          double d;
          std::memcpy(&d, v.data(), 8);
          cells.push_back({row, col, number_text(d)});
        } else if (v[0] == 0) {
          // The text follows in a record that carries no position, so the position is remembered
          // here.
          pending_string = true;
          pending_row = row, pending_col = col;
        } else if (v[0] == 1) {
          cells.push_back({row, col, v[2] ? "1" : "0"});
        } else if (v[0] == 2) {
          cells.push_back({row, col, biff_error_text(static_cast<uint8_t>(v[2]))});
        }
      } else if (type == 0x0207 && pending_string && body.size() >= 3) {
        cells.push_back({pending_row, pending_col, biff_string(body, 2, rec16(body, 0))});
        pending_string = false;
      } else if (type == 0x0205 && body.size() >= 8) {
        uint32_t row = rec16(body, 0), col = rec16(body, 2);
        // One record type serves both constants, and its last byte tells which one the value
        // before it is.
        bool is_error = body[7] != 0;
        auto value = static_cast<uint8_t>(body[6]);
        cells.push_back({row, col, is_error ? biff_error_text(value) : value ? "TRUE" : "FALSE"});
      }
    }
    out.push_back(std::move(cells));
  }
  return out;
}

std::string freexl_text(int rc) {
  switch (rc) {
    case FREEXL_INSUFFICIENT_MEMORY: return "insufficient memory";
    case FREEXL_INVALID_CFBF_HEADER:
    case FREEXL_CFBF_INVALID_SIGNATURE:
    case FREEXL_CFBF_INVALID_SECTOR_SIZE: return "not a compound document";
    case FREEXL_BIFF_WORKBOOK_NOT_FOUND: return "no workbook stream (an encrypted or non-Excel document)";
    case FREEXL_BIFF_INVALID_BOF: return "invalid BIFF record";
    case FREEXL_CRAFTED_FILE: return "corrupted file";
    default: return "unreadable BIFF workbook (freexl error " + std::to_string(rc) + ")";
  }
}

// Types not listed give an empty text, which the sink drops; formula results are filled in later
// from xls_formula_cells.
std::string freexl_cell_text(const FreeXL_CellValue& v) {
  switch (v.type) {
    case FREEXL_CELL_INT: return std::to_string(v.value.int_value);
    case FREEXL_CELL_DOUBLE: return number_text(v.value.double_value);
    case FREEXL_CELL_TEXT:
    case FREEXL_CELL_SST_TEXT:
    case FREEXL_CELL_DATE:
    case FREEXL_CELL_DATETIME:
    case FREEXL_CELL_TIME: return v.value.text_value ? utf8::decode_lossy(v.value.text_value) : "";
    default: return "";
  }
}

// Hands the bytes to freexl through a memory file, copies each sheet's cells and then adds the
// formula results. A sheet that cannot be selected or measured keeps its name with cells unset;
// one whose name cannot be read is left out.
Result<std::vector<SheetCells>> read_xls(std::string_view bytes, uint64_t text_limit) {
  // freexl reads only from a path; an anonymous memory file gives it one
  // without writing the document anywhere.
  int fd = memfd_create("zv-xls", MFD_CLOEXEC);
  if (fd < 0) return fail(fsx::os_error(errno));
  if (auto written = fsx::write_all(fd, bytes); !written) {
    ::close(fd);
    return fail(written.error());
  }
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  const void* h = nullptr;
  // The path leads to the file only while fd is open, so fd is closed after this call. Opening by
  // path also starts at offset 0, which is why nothing rewinds after the write.
  int rc = freexl_open(path.c_str(), &h);
  ::close(fd);
  if (rc != FREEXL_OK) {
    if (h) freexl_close(h);
    return fail(freexl_text(rc));
  }
  // From here on, each return closes the workbook through this handle.
  std::unique_ptr<const void, int (*)(const void*)> handle(h, freexl_close);
  unsigned int count = 0;
  if (freexl_get_info(h, FREEXL_BIFF_SHEET_COUNT, &count) != FREEXL_OK) return fail("cannot count the sheets");
  auto formulas = xls_formula_cells(bytes);
  std::vector<SheetCells> out;
  uint64_t used = 0;
  for (unsigned int i = 0; i < count; ++i) {
    const char* name = nullptr;
    if (freexl_get_worksheet_name(h, static_cast<unsigned short>(i), &name) != FREEXL_OK || !name) continue;
    SheetCells g{utf8::decode_lossy(name), std::nullopt};
    unsigned int rows = 0;
    unsigned short cols = 0;
    if (freexl_select_active_worksheet(h, static_cast<unsigned short>(i)) == FREEXL_OK &&
        freexl_worksheet_dimensions(h, &rows, &cols) == FREEXL_OK) {
      CellSink sink;
      sink.limit = text_limit - std::min(used, text_limit);
      // The inner break leaves only one row, so the flag is tested here too in order to stop the
      // whole sheet.
      for (unsigned int r = 0; r < rows && !sink.too_large; ++r) {
        for (unsigned short c = 0; c < cols; ++c) {
          FreeXL_CellValue v;
          if (freexl_get_cell_value(h, r, c, &v) != FREEXL_OK) continue;
          if (!sink.add(r, c, freexl_cell_text(v))) break;
        }
      }
      // The two readers are matched by position alone. If their sheet counts differ, an index
      // could mean another sheet, so the formula results are left out.
      if (i < formulas.size() && formulas.size() == count) {
        for (auto& cell : formulas[i]) {
          // Added after freexl's cells on purpose: for the same position, sorted keeps the later
          // one.
          if (!sink.add(cell.row, cell.col, std::move(cell.text))) break;
        }
      }
      if (sink.too_large) return fail(kTextTooLarge);
      used += sink.bytes;
      g.cells = std::move(sink).sorted();
    }
    out.push_back(std::move(g));
  }
  return out;
}

// Empty cells a grid may hold for each present one before the sheet is
// given as its present cells only.
constexpr uint64_t kGridSlack = 4;
// A range of up to this many positions is laid out as a grid however few of them are filled.
constexpr uint64_t kSmallGrid = 4096;

}  // namespace

std::string number_text(double value) {
  if (!std::isfinite(value)) return value != value ? "NaN" : value > 0 ? "inf" : "-inf";
  // Fixed notation writes out every zero, so the largest doubles take over 300 characters and the
  // smallest ones somewhat more.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (ec != std::errc()) return std::to_string(value);
  std::string s(buf, end);
  // Negative zero would otherwise show its sign.
  if (s == "-0") s = "0";
  return s;
}

// The whole part of the serial counts days and the fraction is the time of day: 45418.5 with both
// flags is 2024-05-06 12:00:00. Values that are not finite or lie outside 0 to 2958466 are given
// as plain numbers. With neither flag set, the date alone is returned.
std::string serial_date_text(double serial, bool date, bool time, bool base_1904) {
  if (!std::isfinite(serial) || serial < 0 || serial > 2958466) return number_text(serial);
  double whole = std::floor(serial);
  int64_t seconds = std::llround((serial - whole) * 86400.0);
  int64_t days = static_cast<int64_t>(whole);
  // Rounding can reach a full day: a fraction of 0.999999 is 86399.91 seconds and rounds to 86400,
  // which must become 00:00:00 of the next day and not 24:00:00.
  if (seconds >= 86400) seconds -= 86400, ++days;
  // 1900 dates count a 29 February that never was: serials from 61 on are
  // one day ahead of the calendar.
  int64_t epoch_days;
  if (base_1904) epoch_days = days - 24107;             // 1904-01-01
  else epoch_days = days - (days >= 61 ? 25569 : 25568);  // 1899-12-30 / 1899-12-31
  // In the 1900 system, serial 59 gives day -25509, which is 1900-02-28, and serial 61 gives
  // -25508, which is 1900-03-01.
  std::string d = civil_date(epoch_days);
  std::string t = two(seconds / 3600) + ":" + two(seconds % 3600 / 60) + ":" + two(seconds % 60);
  if (date && time) return d + " " + t;
  if (time) return t;
  return d;
}

// Expects cells sorted by row and column without duplicates, as read_workbook gives them. The grid
// walk moves past a cell only when it reaches that cell's position, so one out of order would
// block all that follow.
Result<std::string> sheet_text(const std::vector<SheetCell>& cells, uint64_t text_limit) {
  std::string out;
  if (cells.empty()) return out;
  // Bounds of the used range; leading empty rows and columns are therefore not laid out.
  uint32_t r0 = UINT32_MAX, r1 = 0, c0 = UINT32_MAX, c1 = 0;
  for (const auto& c : cells) {
    r0 = std::min(r0, c.row), r1 = std::max(r1, c.row);
    c0 = std::min(c0, c.col), c1 = std::max(c1, c.col);
  }
  uint64_t h = uint64_t(r1) - r0 + 1, w = uint64_t(c1) - c0 + 1;
  auto over = [&] { return out.size() > text_limit; };
  // 2000 cells in a range of 100 by 50 fit, as 5000 is below 4 * 2000. 100 cells in a range of
  // 1000 by 10 do not, as 10000 is above both 400 and 4096, and they are listed with their
  // references.
  if (h * w <= std::max<uint64_t>(kSmallGrid, kGridSlack * cells.size())) {
    size_t k = 0;
    for (uint32_t r = r0; r <= r1; ++r) {
      if (r > r0) out += '\n';
      for (uint32_t c = c0; c <= c1; ++c) {
        if (c > c0) out += '\t';
        if (k < cells.size() && cells[k].row == r && cells[k].col == c) out += cells[k++].text;
      }
      // Tested once per row, so the text can pass the limit by at most one row before the call
      // fails.
      if (over()) return fail(kTextTooLarge);
    }
    return out;
  }
  for (size_t k = 0; k < cells.size(); ++k) {
    // A tab while the row stays the same, a line feed when it changes; empty rows leave no blank
    // lines here.
    if (k) out += cells[k].row == cells[k - 1].row ? '\t' : '\n';
    out += column_name(cells[k].col) + std::to_string(uint64_t(cells[k].row) + 1) + ": " + cells[k].text;
    if (over()) return fail(kTextTooLarge);
  }
  return out;
}

Result<std::vector<SheetCells>> read_workbook(std::string_view bytes, uint64_t text_limit) {
  static constexpr std::string_view kCfb("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  // An encrypted .xlsx is itself a compound file, so it takes this branch and fails there for want
  // of a workbook stream.
  if (bytes.starts_with(kCfb)) return read_xls(bytes, text_limit);
  if (bytes.starts_with(std::string_view("PK\x03\x04", 4))) return read_xlsx(bytes, text_limit);
  return fail("not a workbook (neither an Excel 97-2003 nor an Office Open XML file)");
}

}  // namespace zv::services::rag_engine::ingest
