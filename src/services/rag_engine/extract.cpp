#include "services/rag_engine/extract.h"

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>
#include <locale.h>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>
#include <wctype.h>

#include <algorithm>
#include <climits>
#include <optional>
#include <memory>
#include <mutex>
#include <vector>

#include "lib/fs_util.h"
#include "lib/utf8.h"
#include "services/rag_engine/scan.h"
#include "services/rag_engine/spreadsheet.h"
#include "services/rag_engine/zip_reader.h"
#include "state/store_text.h"

namespace zv::services::rag_engine::ingest {

namespace {

constexpr const char* kTextTooLarge = "Extracted text is larger than the 256 MiB limit";

bool is_blank(std::string_view s) { return utf8::trim_whitespace(s).empty(); }

bool is_plain_text(std::string_view e) { return e == "txt" || e == "csv" || e == "json" || e == "md" || e == "py"; }

// --- PDF --------------------------------------------------------------------

// poppler reports why a document failed only through its debug hook; the hook
// is process-wide, so each thread keeps its own last message.
thread_local std::string t_poppler_error;

void install_poppler_hook() {
  static std::once_flag once;
  std::call_once(once, [] {
    poppler::set_debug_error_function([](const std::string& msg, void*) { t_poppler_error = msg; }, nullptr);
  });
}

Result<std::string> pdf_text(std::string_view bytes) {
  install_poppler_hook();
  t_poppler_error.clear();
  if (bytes.size() > static_cast<size_t>(INT_MAX)) return fail(std::string("PDF extraction failed: file is ") + kTooLarge);
  std::unique_ptr<poppler::document> doc(
      poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
  if (!doc) {
    std::string why = t_poppler_error.empty() ? "the document cannot be opened" : t_poppler_error;
    return fail("PDF extraction failed: " + why);
  }
  if (doc->is_locked()) return fail("PDF extraction failed: the document is encrypted and needs a password");
  std::string text;
  for (int i = 0; i < doc->pages(); ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    if (!page) continue;
    auto utf8 = page->text().to_utf8();
    if (i) text += '\n';
    text.append(utf8.data(), utf8.size());
    if (text.size() > kMaxExpandedBytes) return fail(kTextTooLarge);
  }
  std::string decoded = state::store_text::lossy_utf8(text);
  auto trimmed = utf8::trim_whitespace(decoded);
  if (trimmed.empty()) return fail("PDF has no extractable text layer (may be a scanned image)");
  return std::string(trimmed);
}

// --- spreadsheets -----------------------------------------------------------

Result<std::string> spreadsheet_text(std::string_view bytes) {
  auto book = read_workbook(bytes);
  if (!book) return fail("Could not parse spreadsheet: " + book.error());
  std::string out;
  bool any = false;
  for (const auto& sheet : *book) {
    if (!sheet.rows || sheet.rows->empty()) continue;
    if (any) out += "\n\n";
    out += "Sheet: " + sheet.name + "\n" + sheet_lines(*sheet.rows);
    any = true;
    if (out.size() > kMaxExpandedBytes) return fail(kTextTooLarge);
  }
  if (!any) return fail("Spreadsheet has no readable data");
  return out;
}

// --- DOCX and PPTX ----------------------------------------------------------

Result<std::string> docx_text(std::string_view bytes) {
  auto zip = ZipReader::open(bytes);
  if (!zip) return fail("Could not open DOCX: " + zip.error());
  auto index = zip->locate("word/document.xml");
  if (!index) return fail("DOCX missing word/document.xml");
  auto xml = zip->read(*index);
  if (!xml) return fail("DOCX XML read failed: " + xml.error());
  if (!utf8::is_valid(*xml)) return fail(std::string("DOCX XML read failed: ") + state::store_text::kNotUtf8);
  std::string text = extract_xml_text_nodes(*xml, "w:t");
  if (is_blank(text)) return fail("DOCX contains no readable text");
  return text;
}

Result<std::string> pptx_text(std::string_view bytes) {
  auto zip = ZipReader::open(bytes);
  if (!zip) return fail("Could not open PPTX: " + zip.error());
  std::vector<std::string> slides;
  for (int64_t i = 0; i < zip->count(); ++i) {
    auto name = zip->name(i);
    if (!name || !zip->probe(i)) continue;
    if (name->starts_with("ppt/slides/slide") && name->ends_with(".xml")) slides.push_back(*name);
  }
  std::string out;
  bool any = false;
  for (const auto& name : slides) {
    auto index = zip->locate(name);
    if (!index) continue;
    auto xml = zip->read(*index);
    if (!xml) {
      if (xml.error() == kTooLarge) return fail("Could not open PPTX: " + name + " is " + kTooLarge);
      continue;
    }
    if (!utf8::is_valid(*xml)) continue;
    std::string text = extract_xml_text_nodes(*xml, "a:t");
    if (is_blank(text)) continue;
    if (any) out += "\n\n";
    out += text;
    any = true;
    if (out.size() > kMaxExpandedBytes) return fail(kTextTooLarge);
  }
  if (!any) return fail("PPTX contains no readable text");
  return out;
}

// --- ZIP --------------------------------------------------------------------

Result<std::string> zip_text(std::string_view bytes) {
  auto zip = ZipReader::open(bytes);
  if (!zip) return fail("Could not open ZIP archive: " + zip.error());
  std::vector<std::string> parts;
  uint64_t total = 0;
  auto add = [&](std::string part) -> Status {
    total += part.size() + 2;
    if (total > kMaxExpandedBytes) return fail(kTextTooLarge);
    parts.push_back(std::move(part));
    return {};
  };
  for (int64_t i = 0; i < zip->count(); ++i) {
    std::string entry_error = "Could not read ZIP entry " + std::to_string(i) + ": ";
    if (auto opened = zip->probe(i); !opened) return fail(entry_error + opened.error());
    auto name = zip->name(i);
    if (!name || name->ends_with("/")) continue;
    auto ext = scan::lower_extension(std::filesystem::path(*name));
    if (!ext) continue;
    bool text_member = is_plain_text(*ext);
    if (!text_member && *ext != "xlsx" && *ext != "xls") continue;
    auto data = zip->read(i);
    if (!data) {
      // An oversized member is refused rather than passed over: the archive
      // would otherwise be indexed as if it held nothing more.
      if (data.error() == kTooLarge) return fail(entry_error + *name + " is " + kTooLarge);
      continue;
    }
    if (text_member) {
      std::string text = state::store_text::lossy_utf8(*data);
      if (is_blank(text)) continue;
      if (auto st = add("--- " + *name + " ---\n" + text); !st) return fail(st.error());
      continue;
    }
    auto book = read_workbook(*data);
    if (!book) continue;
    for (const auto& sheet : *book) {
      if (!sheet.rows || sheet.rows->empty()) continue;
      if (auto st = add("--- " + *name + " / Sheet: " + sheet.name + " ---\n" + sheet_lines(*sheet.rows)); !st)
        return fail(st.error());
    }
  }
  if (parts.empty()) return fail("ZIP archive contains no indexable text content");
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += "\n\n";
    out += parts[i];
  }
  return out;
}

// --- RTF helpers ------------------------------------------------------------

locale_t utf8_locale() {
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return loc;
}
bool is_alpha(uint32_t cp) {
  if (cp < 0x80) return (cp | 0x20) >= 'a' && (cp | 0x20) <= 'z';
  return utf8_locale() && iswalpha_l(static_cast<wint_t>(cp), utf8_locale());
}
bool is_numeric(uint32_t cp) {
  if (cp < 0x80) return cp >= '0' && cp <= '9';
  return utf8_locale() && iswalnum_l(static_cast<wint_t>(cp), utf8_locale()) &&
         !iswalpha_l(static_cast<wint_t>(cp), utf8_locale());
}
bool is_alnum(uint32_t cp) { return is_alpha(cp) || is_numeric(cp); }

std::vector<uint32_t> code_points(std::string_view s) {
  std::vector<uint32_t> out;
  out.reserve(s.size());
  for (size_t pos = 0; pos < s.size();) {
    uint32_t cp;
    size_t n = utf8::decode_at(s, pos, cp);
    if (n == 0) n = 1, cp = 0xFFFD;
    out.push_back(cp);
    pos += n;
  }
  return out;
}

int hex_value(uint32_t cp) {
  if (cp >= '0' && cp <= '9') return static_cast<int>(cp - '0');
  if ((cp | 0x20) >= 'a' && (cp | 0x20) <= 'f') return static_cast<int>((cp | 0x20) - 'a' + 10);
  return -1;
}

// --- HTML -------------------------------------------------------------------

bool is_selected(const xmlNode* n) {
  static constexpr std::string_view kNames[] = {"body", "p",  "h1", "h2", "h3",   "h4",  "h5",
                                                "h6",   "li", "td", "th", "span", "div"};
  if (n->type != XML_ELEMENT_NODE || !n->name) return false;
  std::string_view name(reinterpret_cast<const char*>(n->name));
  for (auto k : kNames) {
    if (name.size() == k.size() &&
        std::equal(name.begin(), name.end(), k.begin(), [](char a, char b) { return (a | 0x20) == b; }))
      return true;
  }
  return false;
}

// Visits the nodes below `root` (not `root` itself) in document order.
template <class F>
bool each_descendant(xmlNode* root, F&& f) {
  xmlNode* n = root->children;
  while (n) {
    if (!f(n)) return false;
    if (n->children && n->type == XML_ELEMENT_NODE) {
      n = n->children;
      continue;
    }
    while (n && !n->next) {
      n = n->parent;
      if (n == root) return true;
    }
    if (n) n = n->next;
  }
  return true;
}

}  // namespace

std::string extract_xml_text_nodes(std::string_view xml, std::string_view tag) {
  std::string open = "<" + std::string(tag);
  std::string close = "</" + std::string(tag) + ">";
  std::string out;
  bool first = true;
  size_t pos = 0;
  for (;;) {
    size_t start = xml.find(open, pos);
    if (start == std::string_view::npos) break;
    size_t gt = xml.find('>', start);
    if (gt == std::string_view::npos) break;
    size_t content = gt + 1;
    if (content >= xml.size()) break;
    size_t end = xml.find(close, content);
    if (end == std::string_view::npos) break;
    if (end > content) {
      if (!first) out += ' ';
      out.append(xml.substr(content, end - content));
      first = false;
    }
    pos = end + close.size();
  }
  return out;
}

std::string strip_rtf(std::string_view input) {
  auto cps = code_points(input);
  std::string buf;
  buf.reserve(input.size() / 2);
  bool skip = false;
  size_t i = 0;
  auto at = [&](size_t k) -> std::optional<uint32_t> {
    if (k < cps.size()) return cps[k];
    return std::nullopt;
  };
  while (i < cps.size()) {
    uint32_t c = cps[i++];
    if (c == '{') continue;
    if (c == '}') {
      skip = false;
      continue;
    }
    if (c == '\\') {
      auto next = at(i);
      if (!next) break;
      ++i;
      uint32_t n = *next;
      if (n == '\n' || n == '\r') {
        buf += '\n';
      } else if (n == '\'') {
        uint32_t h1 = at(i).value_or('0');
        if (at(i)) ++i;
        uint32_t h2 = at(i).value_or('0');
        if (at(i)) ++i;
        int value = -1;
        if (h1 == '+') {
          value = hex_value(h2);
        } else if (hex_value(h1) >= 0 && hex_value(h2) >= 0) {
          value = hex_value(h1) * 16 + hex_value(h2);
        }
        if (value >= 0 && value < 0x80) buf += static_cast<char>(value);
      } else if (is_alpha(n)) {
        std::vector<uint32_t> word{n};
        while (i < cps.size() && (is_alnum(cps[i]) || cps[i] == '-')) word.push_back(cps[i++]);
        if (i < cps.size() && cps[i] == ' ') ++i;
        size_t name_len = word.size();
        while (name_len > 0 && is_numeric(word[name_len - 1])) --name_len;
        std::string name, whole;
        for (size_t k = 0; k < word.size(); ++k) {
          utf8::append(whole, word[k]);
          if (k < name_len) utf8::append(name, word[k]);
        }
        static constexpr std::string_view kSkip[] = {"info",    "pict",    "fonttbl",  "objdata",
                                                     "fldinst", "fldrslt", "colortbl", "stylesheet"};
        for (auto k : kSkip) {
          if (name == k) skip = true;
        }
        if (whole.starts_with("par") || whole.starts_with("line")) buf += '\n';
      }
      continue;
    }
    if (!skip && ((c >= 0x21 && c <= 0x7E) || c == ' ' || c == '\t' || c == '\n' || c == '\r'))
      buf += static_cast<char>(c);
  }
  return utf8::collapse_whitespace(buf);
}

std::string html_text(std::string_view html) {
  std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> doc(
      htmlReadMemory(html.data(), static_cast<int>(std::min<size_t>(html.size(), INT_MAX)), nullptr, "UTF-8",
                     HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET),
      xmlFreeDoc);
  if (!doc) return {};
  xmlNode* root = xmlDocGetRootElement(doc.get());
  if (!root) return {};
  std::vector<xmlNode*> selected;
  if (is_selected(root)) selected.push_back(root);
  each_descendant(root, [&](xmlNode* n) {
    if (is_selected(n)) selected.push_back(n);
    return true;
  });
  std::string joined;
  bool too_large = false;
  for (xmlNode* el : selected) {
    each_descendant(el, [&](xmlNode* n) {
      if ((n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) && n->content) {
        joined += ' ';
        joined += reinterpret_cast<const char*>(n->content);
        if (joined.size() > kMaxExpandedBytes) too_large = true;
      }
      return !too_large;
    });
    if (too_large) break;
  }
  if (too_large) return std::string(1, '\0');
  return utf8::collapse_whitespace(state::store_text::lossy_utf8(joined));
}

Result<std::string> extract_bytes(std::string_view ext, std::string_view bytes) {
  if (is_plain_text(ext)) return state::store_text::lossy_utf8(bytes);
  if (ext == "pdf") return pdf_text(bytes);
  if (ext == "xlsx" || ext == "xls") return spreadsheet_text(bytes);
  if (ext == "docx") return docx_text(bytes);
  if (ext == "pptx") return pptx_text(bytes);
  if (ext == "html" || ext == "htm") {
    std::string text = html_text(state::store_text::lossy_utf8(bytes));
    if (text.size() == 1 && text[0] == '\0') return fail(kTextTooLarge);
    if (text.empty()) return fail("HTML has no readable text content");
    return text;
  }
  if (ext == "rtf") {
    std::string text = strip_rtf(state::store_text::lossy_utf8(bytes));
    if (is_blank(text)) return fail("RTF has no readable text content");
    return text;
  }
  if (ext == "zip") return zip_text(bytes);
  return fail("Unsupported file type: ." + std::string(ext));
}

Result<std::string> extract_text(const std::filesystem::path& path) {
  std::string ext;
  if (auto e = scan::lower_extension(path)) ext = *e;
  if (!scan::is_supported_extension(ext)) return fail("Unsupported file type: ." + ext);
  // Plain text is its own extracted text, so its size is known before reading.
  std::error_code ec;
  if (is_plain_text(ext) && std::filesystem::file_size(path, ec) > kMaxExpandedBytes && !ec) return fail(kTextTooLarge);
  auto bytes = fsx::read_file(path);
  if (!bytes) return fail("Could not read file: " + bytes.error());
  return extract_bytes(ext, *bytes);
}

}  // namespace zv::services::rag_engine::ingest
