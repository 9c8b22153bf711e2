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
#include <map>
#include <memory>

#include "lib/fs_util.h"
#include "services/rag_engine/zip_reader.h"
#include "state/store_text.h"

namespace zv::services::rag_engine::ingest {

namespace {

struct Cell {
  uint32_t row;
  uint32_t col;
  std::string text;
};

// The rows of the bounding box of `cells` (which show text).
Result<std::optional<std::vector<std::vector<std::string>>>> grid_of(std::vector<Cell>& cells) {
  using Rows = std::vector<std::vector<std::string>>;
  if (cells.empty()) return std::optional<Rows>(Rows{});
  uint32_t r0 = UINT32_MAX, r1 = 0, c0 = UINT32_MAX, c1 = 0;
  uint64_t text_bytes = 0;
  for (const auto& c : cells) {
    r0 = std::min(r0, c.row), r1 = std::max(r1, c.row);
    c0 = std::min(c0, c.col), c1 = std::max(c1, c.col);
    text_bytes += c.text.size();
  }
  uint64_t h = uint64_t(r1) - r0 + 1, w = uint64_t(c1) - c0 + 1;
  // Tabs and line feeds alone can dwarf the text of a sparse sheet.
  if (h * w + text_bytes > kMaxExpandedBytes) return fail(std::string("sheet is ") + kTooLarge);
  Rows rows(h, std::vector<std::string>(w));
  for (auto& c : cells) rows[c.row - r0][c.col - c0] = std::move(c.text);
  return std::optional<Rows>(std::move(rows));
}

// --- xlsx -------------------------------------------------------------------

using Reader = std::unique_ptr<xmlTextReader, void (*)(xmlTextReaderPtr)>;

Reader reader_for(const std::string& xml) {
  return Reader(xmlReaderForMemory(xml.data(), static_cast<int>(std::min<size_t>(xml.size(), INT_MAX)), nullptr,
                                   nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
                xmlFreeTextReader);
}

std::string_view local(xmlTextReaderPtr r) {
  const xmlChar* n = xmlTextReaderConstLocalName(r);
  return n ? std::string_view(reinterpret_cast<const char*>(n)) : std::string_view();
}

// The attribute of that local name, whatever its namespace.
std::optional<std::string> attr(xmlTextReaderPtr r, std::string_view name) {
  std::optional<std::string> out;
  if (xmlTextReaderMoveToFirstAttribute(r) == 1) {
    do {
      if (local(r) == name) {
        const xmlChar* v = xmlTextReaderConstValue(r);
        out = v ? reinterpret_cast<const char*>(v) : "";
        break;
      }
    } while (xmlTextReaderMoveToNextAttribute(r) == 1);
    xmlTextReaderMoveToElement(r);
  }
  return out;
}

bool is_text_node(int type) { return type == XML_READER_TYPE_TEXT || type == XML_READER_TYPE_CDATA ||
                                     type == XML_READER_TYPE_SIGNIFICANT_WHITESPACE; }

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
  if (r == 0) return false;
  row = static_cast<uint32_t>(r - 1), col = static_cast<uint32_t>(c - 1);
  return true;
}

std::vector<std::string> shared_strings(const std::string& xml) {
  std::vector<std::string> out;
  auto r = reader_for(xml);
  if (!r) return out;
  bool in_si = false, in_t = false;
  int phonetic = 0;
  std::string cur;
  while (xmlTextReaderRead(r.get()) == 1) {
    int type = xmlTextReaderNodeType(r.get());
    auto name = local(r.get());
    if (type == XML_READER_TYPE_ELEMENT) {
      bool empty = xmlTextReaderIsEmptyElement(r.get());
      if (name == "si") {
        in_si = true, cur.clear();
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
      if (const xmlChar* v = xmlTextReaderConstValue(r.get())) cur += reinterpret_cast<const char*>(v);
    }
  }
  return out;
}

std::string display(const std::string& type, const std::string& value, const std::vector<std::string>& sst) {
  if (type == "s") {
    char* end = nullptr;
    unsigned long i = std::strtoul(value.c_str(), &end, 10);
    if (end == value.c_str() || *end || i >= sst.size()) return "";
    return sst[i];
  }
  if (type == "b") return value == "1" ? "true" : value == "0" ? "false" : value;
  if (type == "str" || type == "inlineStr" || type == "e" || type == "d") return value;
  if (value.empty()) return value;
  char* end = nullptr;
  double d = std::strtod(value.c_str(), &end);
  if (end == value.c_str() || *end) return value;
  return number_text(d);
}

std::optional<std::vector<std::vector<std::string>>> xlsx_sheet(const std::string& xml,
                                                                 const std::vector<std::string>& sst, bool& too_large) {
  auto r = reader_for(xml);
  if (!r) return std::nullopt;
  std::vector<Cell> cells;
  uint32_t row = 0, col = 0;
  bool have_row = false, in_cell = false, in_v = false, in_is_t = false, in_is = false;
  std::string ctype, value;
  int rc;
  while ((rc = xmlTextReaderRead(r.get())) == 1) {
    int type = xmlTextReaderNodeType(r.get());
    auto name = local(r.get());
    if (type == XML_READER_TYPE_ELEMENT) {
      bool empty = xmlTextReaderIsEmptyElement(r.get());
      if (name == "row") {
        uint32_t next = have_row ? row + 1 : 0;
        if (auto n = attr(r.get(), "r")) {
          char* end = nullptr;
          unsigned long v = std::strtoul(n->c_str(), &end, 10);
          if (end != n->c_str() && !*end && v > 0 && v <= (1u << 24)) next = static_cast<uint32_t>(v - 1);
        }
        row = next, have_row = true, col = UINT32_MAX;
      } else if (name == "c") {
        uint32_t next_col = col == UINT32_MAX ? 0 : col + 1;
        uint32_t rr = row, cc = next_col;
        if (auto ref = attr(r.get(), "r"); ref && parse_ref(*ref, rr, cc)) row = rr, next_col = cc;
        if (!have_row) have_row = true;
        col = next_col;
        ctype = attr(r.get(), "t").value_or("n");
        value.clear();
        in_cell = !empty;
      } else if (in_cell && name == "v" && !empty) {
        in_v = true;
      } else if (in_cell && name == "is") {
        in_is = !empty;
      } else if (in_is && name == "t" && !empty) {
        in_is_t = true;
      }
    } else if (type == XML_READER_TYPE_END_ELEMENT) {
      if (name == "v") in_v = false;
      else if (name == "t") in_is_t = false;
      else if (name == "is") in_is = false;
      else if (name == "c" && in_cell) {
        in_cell = false;
        std::string text = display(ctype, value, sst);
        if (!text.empty()) cells.push_back({row, col, std::move(text)});
      }
    } else if (is_text_node(type) && in_cell && (in_v || in_is_t)) {
      if (const xmlChar* v = xmlTextReaderConstValue(r.get())) value += reinterpret_cast<const char*>(v);
    }
  }
  if (rc < 0) return std::nullopt;
  auto grid = grid_of(cells);
  if (!grid) {
    too_large = true;
    return std::nullopt;
  }
  return std::move(*grid);
}

// The relationship target as a member name ("worksheets/sheet1.xml" → below xl/).
std::string resolve_target(std::string target) {
  if (!target.empty() && target[0] == '/') return target.substr(1);
  std::string base = "xl/";
  while (target.starts_with("../")) target = target.substr(3), base.clear();
  return base + target;
}

Result<std::vector<SheetGrid>> read_xlsx(std::string_view bytes) {
  auto zip = ZipReader::open(bytes);
  if (!zip) return fail(zip.error());
  auto wb = member(*zip, "xl/workbook.xml");
  if (!wb) return fail(wb.error());
  std::map<std::string, std::string> targets;
  if (auto rels = member(*zip, "xl/_rels/workbook.xml.rels")) {
    auto r = reader_for(*rels);
    while (r && xmlTextReaderRead(r.get()) == 1) {
      if (xmlTextReaderNodeType(r.get()) == XML_READER_TYPE_ELEMENT && local(r.get()) == "Relationship") {
        auto id = attr(r.get(), "Id");
        auto target = attr(r.get(), "Target");
        if (id && target) targets[*id] = resolve_target(*target);
      }
    }
  }
  std::vector<std::pair<std::string, std::string>> sheets;  // name, member
  {
    auto r = reader_for(*wb);
    if (!r) return fail("workbook.xml cannot be read");
    int rc;
    while ((rc = xmlTextReaderRead(r.get())) == 1) {
      if (xmlTextReaderNodeType(r.get()) == XML_READER_TYPE_ELEMENT && local(r.get()) == "sheet") {
        auto name = attr(r.get(), "name");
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
  if (auto s = member(*zip, "xl/sharedStrings.xml")) sst = shared_strings(*s);
  std::vector<SheetGrid> out;
  for (auto& [name, target] : sheets) {
    SheetGrid g{name, std::nullopt};
    if (!target.empty()) {
      auto xml = member(*zip, target);
      if (!xml && xml.error() == kTooLarge) return fail(target + " is " + kTooLarge);
      bool too_large = false;
      if (xml) g.rows = xlsx_sheet(*xml, sst, too_large);
      if (too_large) return fail(name + " is " + kTooLarge);
    }
    out.push_back(std::move(g));
  }
  return out;
}

// --- xls --------------------------------------------------------------------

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

Result<std::vector<SheetGrid>> read_xls(std::string_view bytes) {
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
  int rc = freexl_open(path.c_str(), &h);
  ::close(fd);
  if (rc != FREEXL_OK) {
    if (h) freexl_close(h);
    return fail(freexl_text(rc));
  }
  std::unique_ptr<const void, int (*)(const void*)> handle(h, freexl_close);
  unsigned int count = 0;
  if (freexl_get_info(h, FREEXL_BIFF_SHEET_COUNT, &count) != FREEXL_OK) return fail("cannot count the sheets");
  std::vector<SheetGrid> out;
  for (unsigned int i = 0; i < count; ++i) {
    const char* name = nullptr;
    if (freexl_get_worksheet_name(h, static_cast<unsigned short>(i), &name) != FREEXL_OK || !name) continue;
    SheetGrid g{state::store_text::lossy_utf8(name), std::nullopt};
    unsigned int rows = 0;
    unsigned short cols = 0;
    if (freexl_select_active_worksheet(h, static_cast<unsigned short>(i)) == FREEXL_OK &&
        freexl_worksheet_dimensions(h, &rows, &cols) == FREEXL_OK) {
      std::vector<Cell> cells;
      for (unsigned int r = 0; r < rows; ++r) {
        for (unsigned short c = 0; c < cols; ++c) {
          FreeXL_CellValue v;
          if (freexl_get_cell_value(h, r, c, &v) != FREEXL_OK) continue;
          std::string text;
          switch (v.type) {
            case FREEXL_CELL_INT: text = std::to_string(v.value.int_value); break;
            case FREEXL_CELL_DOUBLE: text = number_text(v.value.double_value); break;
            case FREEXL_CELL_TEXT:
            case FREEXL_CELL_SST_TEXT:
            case FREEXL_CELL_DATE:
            case FREEXL_CELL_DATETIME:
            case FREEXL_CELL_TIME:
              if (v.value.text_value) text = state::store_text::lossy_utf8(v.value.text_value);
              break;
            default: break;
          }
          if (!text.empty()) cells.push_back({r, c, std::move(text)});
        }
      }
      auto grid = grid_of(cells);
      if (!grid) return fail(g.name + " is " + kTooLarge);
      g.rows = std::move(*grid);
    }
    out.push_back(std::move(g));
  }
  return out;
}

}  // namespace

std::string number_text(double value) {
  if (!std::isfinite(value)) return value != value ? "NaN" : value > 0 ? "inf" : "-inf";
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (ec != std::errc()) return std::to_string(value);
  std::string s(buf, end);
  if (s == "-0") s = "0";
  return s;
}

std::string sheet_lines(const std::vector<std::vector<std::string>>& rows) {
  std::string out;
  for (size_t r = 0; r < rows.size(); ++r) {
    if (r) out += '\n';
    for (size_t c = 0; c < rows[r].size(); ++c) {
      if (c) out += '\t';
      out += rows[r][c];
    }
  }
  return out;
}

Result<std::vector<SheetGrid>> read_workbook(std::string_view bytes) {
  static constexpr std::string_view kCfb("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  if (bytes.starts_with(kCfb)) return read_xls(bytes);
  if (bytes.starts_with(std::string_view("PK\x03\x04", 4))) return read_xlsx(bytes);
  return fail("not a workbook (neither an Excel 97-2003 nor an Office Open XML file)");
}

}  // namespace zv::services::rag_engine::ingest
