#include "services/rag_engine/extract.h"

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>
#include <libxml/xmlreader.h>
#include <fcntl.h>
#include <iconv.h>
#include <sys/stat.h>
#include <unistd.h>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>
#include <optional>
#include <memory>
#include <mutex>
#include <vector>

#include "base/fs_util.h"
#include "base/utf8.h"
#include "services/rag_engine/scan.h"
#include "services/rag_engine/spreadsheet.h"
#include "services/rag_engine/zip_reader.h"

namespace zv::services::rag_engine::ingest {

namespace {

bool is_plain_text(std::string_view e) { return e == "txt" || e == "csv" || e == "json" || e == "md" || e == "py"; }

// How much of a plain-text file decides whether it is text at all.
constexpr size_t kTextSniffBytes = 64 * 1024;

}  // namespace

bool looks_like_text(std::string_view bytes) {
  std::string_view head = bytes.substr(0, kTextSniffBytes);
  if (head.find('\0') != std::string_view::npos) return false;
  size_t invalid = 0;
  for (size_t i = 0; i < head.size();) {
    int n = utf8::sequence_at(head, i);
    size_t len = static_cast<size_t>(n > 0 ? n : -n);
    // A character cut off by the end of the window is not held against it.
    if (n < 0 && i + len == head.size() && head.size() < bytes.size()) break;
    if (n < 0) invalid += len;
    i += len;
  }
  return invalid * 2 <= head.size();
}

namespace {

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
    if (text.size() > kMaxTextBytes) return fail(kTextTooLarge);
  }
  std::string decoded = utf8::decode_lossy(text);
  auto trimmed = utf8::trim_whitespace(decoded);
  if (trimmed.empty()) return fail("PDF has no extractable text layer (may be a scanned image)");
  return std::string(trimmed);
}

// --- spreadsheets -----------------------------------------------------------

// The text of each sheet that has cells, "Sheet: {}" or `head(name)` first.
template <class Head>
Result<std::vector<std::string>> sheet_parts(std::string_view bytes, uint64_t limit, Head head) {
  auto book = read_workbook(bytes, limit);
  if (!book) return fail(book.error());
  std::vector<std::string> parts;
  uint64_t used = 0;
  for (const auto& sheet : *book) {
    if (!sheet.cells || sheet.cells->empty()) continue;
    auto text = sheet_text(*sheet.cells, limit - std::min(used, limit));
    if (!text) return fail(text.error());
    parts.push_back(head(sheet.name) + *text);
    used += parts.back().size() + 2;
    if (used > limit) return fail(kTextTooLarge);
  }
  return parts;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

Result<std::string> spreadsheet_text(std::string_view bytes) {
  auto parts = sheet_parts(bytes, kMaxTextBytes, [](const std::string& name) { return "Sheet: " + name + "\n"; });
  if (!parts) {
    if (parts.error() == kTextTooLarge) return fail(kTextTooLarge);
    return fail("Could not parse spreadsheet: " + parts.error());
  }
  if (parts->empty()) return fail("Spreadsheet has no readable data");
  return join(*parts, "\n\n");
}

// --- DOCX and PPTX ----------------------------------------------------------

using XmlReader = std::unique_ptr<xmlTextReader, void (*)(xmlTextReaderPtr)>;

XmlReader xml_reader(std::string_view xml) {
  // Character and predefined entities are decoded; no external entity or
  // DTD is ever loaded.
  return XmlReader(xmlReaderForMemory(xml.data(), static_cast<int>(std::min<size_t>(xml.size(), INT_MAX)), nullptr,
                                      nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
                   xmlFreeTextReader);
}

std::string_view reader_name(xmlTextReaderPtr r) {
  const xmlChar* n = xmlTextReaderConstLocalName(r);
  return n ? std::string_view(reinterpret_cast<const char*>(n)) : std::string_view();
}

bool in_namespace(xmlTextReaderPtr r, std::string_view suffix) {
  const xmlChar* ns = xmlTextReaderConstNamespaceUri(r);
  return ns && std::string_view(reinterpret_cast<const char*>(ns)).ends_with(suffix);
}

constexpr std::string_view kWordNs[] = {"wordprocessingml/2006/main", "ooxml/wordprocessingml/main"};
constexpr std::string_view kDrawingNs[] = {"drawingml/2006/main", "ooxml/drawingml/main"};
constexpr std::string_view kCompatNs = "markup-compatibility/2006";

// The text of WordprocessingML (`word`) or DrawingML as a reader sees it:
// the runs' text elements joined as written with their entities decoded, a
// tab or a line break where the run has one, one line per paragraph (empty
// ones left out). Field codes, deleted text and the fallback copy of
// alternate content are not text.
Result<std::string> ooxml_paragraphs(std::string_view xml, bool word, uint64_t limit) {
  const auto& nss = word ? kWordNs : kDrawingNs;
  auto ours = [&](xmlTextReaderPtr r) { return in_namespace(r, nss[0]) || in_namespace(r, nss[1]); };
  auto reader = xml_reader(xml);
  if (!reader) return fail("the XML cannot be read");
  xmlTextReaderPtr r = reader.get();
  std::string out, line;
  int run_depth = 0;
  bool in_text = false;
  auto end_paragraph = [&] {
    if (!utf8::is_blank(line)) {
      if (!out.empty()) out += '\n';
      out += line;
    }
    line.clear();
  };
  int rc = xmlTextReaderRead(r);
  while (rc == 1) {
    int type = xmlTextReaderNodeType(r);
    auto name = reader_name(r);
    if (type == XML_READER_TYPE_ELEMENT) {
      bool empty = xmlTextReaderIsEmptyElement(r);
      if (name == "Fallback" && in_namespace(r, kCompatNs) && !empty) {
        rc = xmlTextReaderNext(r);
        continue;
      }
      if (ours(r)) {
        if (name == "t" && !empty) in_text = true;
        else if (name == "r" && !empty) ++run_depth;
        else if (name == "tab" && word && run_depth > 0) line += '\t';
        else if ((name == "br" || name == "cr") && (run_depth > 0 || !word)) line += '\n';
        else if (name == "p" && empty) end_paragraph();
      }
    } else if (type == XML_READER_TYPE_END_ELEMENT && ours(r)) {
      if (name == "t") in_text = false;
      else if (name == "r" && run_depth > 0) --run_depth;
      else if (name == "p") end_paragraph();
    } else if (in_text && (type == XML_READER_TYPE_TEXT || type == XML_READER_TYPE_CDATA ||
                           type == XML_READER_TYPE_WHITESPACE || type == XML_READER_TYPE_SIGNIFICANT_WHITESPACE)) {
      if (const xmlChar* v = xmlTextReaderConstValue(r)) line += reinterpret_cast<const char*>(v);
    }
    if (out.size() + line.size() > limit) return fail(kTextTooLarge);
    rc = xmlTextReaderRead(r);
  }
  end_paragraph();
  return out;
}

Result<std::string> docx_text(std::string_view bytes) {
  auto zip = ZipReader::open(bytes);
  if (!zip) return fail("Could not open DOCX: " + zip.error());
  auto index = zip->locate("word/document.xml");
  if (!index) return fail("DOCX missing word/document.xml");
  auto xml = zip->read(*index);
  if (!xml) return fail("DOCX XML read failed: " + xml.error());
  if (!utf8::is_valid(*xml)) return fail(std::string("DOCX XML read failed: ") + utf8::kNotUtf8);
  auto text = ooxml_paragraphs(*xml, true, kMaxTextBytes);
  if (!text) return fail(text.error() == kTextTooLarge ? text.error() : "DOCX XML read failed: " + text.error());
  if (utf8::is_blank(*text)) return fail("DOCX contains no readable text");
  return text;
}

// A relationship target below `base` ("slides/slide1.xml" → ppt/slides/slide1.xml).
std::string part_name(std::string_view base, std::string target) {
  if (!target.empty() && target[0] == '/') return target.substr(1);
  std::string dir(base);
  while (target.starts_with("../")) {
    target = target.substr(3);
    auto slash = dir.find_last_of('/', dir.size() >= 2 ? dir.size() - 2 : 0);
    dir = slash == std::string::npos ? "" : dir.substr(0, slash + 1);
  }
  return dir + target;
}

// Slide part names in presentation order: the slide list of
// presentation.xml through its relationships; without them, the slide
// parts by their number.
std::vector<std::string> slide_order(const ZipReader& zip) {
  std::vector<std::string> order;
  auto read = [&](const char* name) -> std::optional<std::string> {
    auto i = zip.locate(name);
    if (!i) return std::nullopt;
    auto data = zip.read(*i);
    if (!data) return std::nullopt;
    return std::move(*data);
  };
  auto pres = read("ppt/presentation.xml");
  auto rels = read("ppt/_rels/presentation.xml.rels");
  if (pres && rels) {
    std::map<std::string, std::string> targets;
    if (auto r = xml_reader(*rels)) {
      while (xmlTextReaderRead(r.get()) == 1) {
        if (xmlTextReaderNodeType(r.get()) != XML_READER_TYPE_ELEMENT || reader_name(r.get()) != "Relationship") continue;
        xmlChar* id = xmlTextReaderGetAttribute(r.get(), BAD_CAST "Id");
        xmlChar* target = xmlTextReaderGetAttribute(r.get(), BAD_CAST "Target");
        if (id && target) targets[reinterpret_cast<char*>(id)] = part_name("ppt/", reinterpret_cast<char*>(target));
        xmlFree(id);
        xmlFree(target);
      }
    }
    if (auto r = xml_reader(*pres)) {
      static const xmlChar* kRelNs = BAD_CAST "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
      while (xmlTextReaderRead(r.get()) == 1) {
        if (xmlTextReaderNodeType(r.get()) != XML_READER_TYPE_ELEMENT || reader_name(r.get()) != "sldId") continue;
        xmlChar* id = xmlTextReaderGetAttributeNs(r.get(), BAD_CAST "id", kRelNs);
        if (id) {
          if (auto it = targets.find(reinterpret_cast<char*>(id)); it != targets.end()) order.push_back(it->second);
        }
        xmlFree(id);
      }
    }
  }
  if (!order.empty()) return order;
  std::vector<std::pair<unsigned long, std::string>> numbered;
  for (int64_t i = 0; i < zip.count(); ++i) {
    auto name = zip.name(i);
    if (!name || !name->starts_with("ppt/slides/slide") || !name->ends_with(".xml")) continue;
    numbered.emplace_back(std::strtoul(name->c_str() + 16, nullptr, 10), *name);
  }
  std::sort(numbered.begin(), numbered.end());
  for (auto& [n, name] : numbered) order.push_back(std::move(name));
  return order;
}

Result<std::string> pptx_text(std::string_view bytes) {
  auto zip = ZipReader::open(bytes);
  if (!zip) return fail("Could not open PPTX: " + zip.error());
  std::string out;
  bool any = false;
  for (const auto& name : slide_order(*zip)) {
    auto index = zip->locate(name);
    if (!index || !zip->probe(*index)) continue;
    auto xml = zip->read(*index);
    if (!xml) {
      if (xml.error() == kTooLarge) return fail("Could not open PPTX: " + name + " is " + kTooLarge);
      continue;
    }
    if (!utf8::is_valid(*xml)) continue;
    auto text = ooxml_paragraphs(*xml, false, kMaxTextBytes - std::min<uint64_t>(out.size(), kMaxTextBytes));
    if (!text) {
      if (text.error() == kTextTooLarge) return fail(kTextTooLarge);
      continue;
    }
    if (utf8::is_blank(*text)) continue;
    if (any) out += "\n\n";
    out += *text;
    any = true;
  }
  if (!any) return fail("PPTX contains no readable text");
  return out;
}

// --- ZIP --------------------------------------------------------------------

// Every member read counts against the text limit, blank ones included: an
// archive of many blank members would otherwise be read for minutes.
Result<std::string> zip_text(std::string_view bytes) {
  auto zip = ZipReader::open(bytes);
  if (!zip) return fail("Could not open ZIP archive: " + zip.error());
  std::vector<std::string> parts;
  uint64_t used = 0;
  auto left = [&] { return kMaxTextBytes - std::min(used, kMaxTextBytes); };
  for (int64_t i = 0; i < zip->count(); ++i) {
    std::string entry_error = "Could not read ZIP entry " + std::to_string(i) + ": ";
    if (auto opened = zip->probe(i); !opened) return fail(entry_error + opened.error());
    auto name = zip->name(i);
    if (!name || name->ends_with("/")) continue;
    auto ext = scan::lower_extension(std::filesystem::path(*name));
    if (!ext) continue;
    bool text_member = is_plain_text(*ext);
    if (!text_member && *ext != "xlsx" && *ext != "xls") continue;
    if (text_member) {
      auto data = zip->read(i, left());
      if (!data) {
        if (data.error() == kTooLarge) return fail(kTextTooLarge);
        continue;
      }
      used += data->size() + 2;
      if (!looks_like_text(*data)) continue;
      std::string text = utf8::decode_lossy(*data);
      if (utf8::is_blank(text)) continue;
      parts.push_back("--- " + *name + " ---\n" + text);
      continue;
    }
    // An oversized member is refused rather than passed over: the archive
    // would otherwise be indexed as if it held nothing more.
    auto data = zip->read(i);
    if (!data) {
      if (data.error() == kTooLarge) return fail(entry_error + *name + " is " + kTooLarge);
      continue;
    }
    auto sheets = sheet_parts(*data, left(), [&](const std::string& sheet) {
      return "--- " + *name + " / Sheet: " + sheet + " ---\n";
    });
    if (!sheets) {
      if (sheets.error() == kTextTooLarge) return fail(kTextTooLarge);
      continue;
    }
    for (auto& part : *sheets) {
      used += part.size() + 2;
      parts.push_back(std::move(part));
    }
    if (used > kMaxTextBytes) return fail(kTextTooLarge);
  }
  if (parts.empty()) return fail("ZIP archive contains no indexable text content");
  return join(parts, "\n\n");
}

// --- RTF --------------------------------------------------------------------

// Bytes of the document's code page turned into UTF-8 (each byte that does
// not convert becomes U+FFFD).
std::string from_code_page(std::string_view bytes, int code_page) {
  std::string out;
  if (code_page == 65001) return utf8::decode_lossy(bytes);
  std::string name = "CP" + std::to_string(code_page);
  if (code_page == 10000) name = "MACINTOSH";
  iconv_t cd = iconv_open("UTF-8", name.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) cd = iconv_open("UTF-8", "CP1252");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    for (unsigned char b : bytes) utf8::append(out, b < 0x80 ? b : 0xFFFD);
    return out;
  }
  std::string in(bytes);
  char* src = in.data();
  size_t src_left = in.size();
  while (src_left > 0) {
    char buf[256];
    char* dst = buf;
    size_t dst_left = sizeof buf;
    size_t rc = iconv(cd, &src, &src_left, &dst, &dst_left);
    out.append(buf, static_cast<size_t>(dst - buf));
    if (rc == static_cast<size_t>(-1) && errno != E2BIG) {
      utf8::append(out, 0xFFFD);
      ++src, --src_left;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(cd);
  return out;
}

// Groups whose content is not text a reader sees.
bool is_hidden_destination(std::string_view word) {
  static constexpr std::string_view kHidden[] = {
      "fonttbl",  "colortbl",       "stylesheet",         "info",      "pict",         "objdata",
      "fldinst",  "listtable",      "listoverridetable",  "rsidtbl",   "generator",    "xmlnstbl",
      "themedata", "colorschememapping", "datastore",     "latentstyles", "filetbl",   "revtbl",
      "pgdsctbl", "mmathPr",        "bkmkstart",          "bkmkend",   "header",       "footer",
      "headerl",  "headerr",        "headerf",            "footerl",   "footerr",      "footerf",
      "footnote", "annotation",     "atnid",              "atnauthor", "nonshppict",   "shpinst",
      "template", "userprops",      "docvar",             "passwordhash"};
  return std::find(std::begin(kHidden), std::end(kHidden), word) != std::end(kHidden);
}

class RtfReader {
 public:
  explicit RtfReader(std::string_view in) : in_(in) {}

  std::string run() {
    while (pos_ < in_.size() && out_.size() <= kMaxTextBytes) {
      char c = in_[pos_++];
      if (c == '{') {
        flush();
        stack_.push_back(state_);
        group_start_ = true;
        continue;
      }
      if (c == '}') {
        flush();
        if (!stack_.empty()) state_ = stack_.back(), stack_.pop_back();
        group_start_ = false;
        skip_chars_ = 0;
        continue;
      }
      bool at_start = group_start_;
      group_start_ = false;
      if (c == '\\') {
        control(at_start);
        continue;
      }
      if (c == '\r' || c == '\n') continue;
      literal_byte(static_cast<unsigned char>(c));
    }
    flush();
    return std::move(out_);
  }

 private:
  struct State {
    bool hidden = false;
    int uc = 1;  // fallback characters after a \uN
  };

  void literal_byte(unsigned char b) {
    if (skip_chars_ > 0) {
      --skip_chars_;
      return;
    }
    if (state_.hidden) return;
    if (b >= 0x80) {
      pending_ += static_cast<char>(b);
      return;
    }
    flush();
    if (b >= 0x20 || b == '\t') out_ += static_cast<char>(b);
  }

  void emit(uint32_t cp) {
    if (state_.hidden) return;
    flush();
    if (cp < 0x20 && cp != '\t' && cp != '\n') return;
    utf8::append(out_, cp);
  }

  void flush() {
    if (pending_.empty()) return;
    std::string text = from_code_page(pending_, code_page_);
    pending_.clear();
    for (size_t i = 0; i < text.size();) {
      uint32_t cp;
      size_t n = utf8::decode_at(text, i, cp);
      if (n == 0) n = 1, cp = 0xFFFD;
      if (cp >= 0x20) utf8::append(out_, cp);
      i += n;
    }
  }

  void unicode(long value) {
    if (value < 0) value += 65536;
    auto cp = static_cast<uint32_t>(value);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      high_surrogate_ = cp;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      if (high_surrogate_) emit(0x10000 + ((high_surrogate_ - 0xD800) << 10) + (cp - 0xDC00));
      high_surrogate_ = 0;
    } else {
      emit(cp);
    }
    skip_chars_ = state_.uc;
  }

  void control(bool at_start) {
    if (pos_ >= in_.size()) return;
    char c = in_[pos_];
    if (!std::isalpha(static_cast<unsigned char>(c))) {
      ++pos_;
      switch (c) {
        case '\'': {
          int value = pos_ + 2 <= in_.size() ? hex_byte(in_.substr(pos_, 2)) : -1;
          pos_ = std::min(in_.size(), pos_ + 2);
          if (value >= 0) literal_byte(static_cast<unsigned char>(value));
          break;
        }
        case '*':
          if (at_start) state_.hidden = true;
          break;
        case '\\':
        case '{':
        case '}': literal_byte(static_cast<unsigned char>(c)); break;
        case '~': emit(0xA0); break;
        case '_': emit('-'); break;
        case '\n':
        case '\r': emit('\n'); break;
        default: break;  // \- (optional hyphen) and the rest show nothing
      }
      return;
    }
    size_t start = pos_;
    while (pos_ < in_.size() && std::isalpha(static_cast<unsigned char>(in_[pos_])) && pos_ - start < 32) ++pos_;
    std::string_view word = in_.substr(start, pos_ - start);
    std::optional<long> param;
    size_t num_start = pos_;
    if (pos_ < in_.size() && in_[pos_] == '-') ++pos_;
    while (pos_ < in_.size() && std::isdigit(static_cast<unsigned char>(in_[pos_])) && pos_ - num_start < 10) ++pos_;
    if (pos_ > num_start && std::isdigit(static_cast<unsigned char>(in_[pos_ - 1])))
      param = std::strtol(std::string(in_.substr(num_start, pos_ - num_start)).c_str(), nullptr, 10);
    else
      pos_ = num_start;
    if (pos_ < in_.size() && in_[pos_] == ' ') ++pos_;
    word_(word, param, at_start);
  }

  void word_(std::string_view w, std::optional<long> param, bool at_start) {
    if (is_hidden_destination(w)) {
      if (at_start || w == "fonttbl" || w == "colortbl" || w == "stylesheet" || w == "info") state_.hidden = true;
      return;
    }
    if (w == "bin" && param) {
      flush();
      pos_ = std::min(in_.size(), pos_ + static_cast<size_t>(std::max(0L, *param)));
      return;
    }
    if (skip_chars_ > 0 && w != "u") {
      // A control word stands for no fallback character; it is read as usual.
    }
    if (w == "ansicpg" && param) code_page_ = static_cast<int>(*param);
    else if (w == "uc" && param) state_.uc = static_cast<int>(std::clamp(*param, 0L, 8L));
    else if (w == "u" && param) unicode(*param);
    else if (w == "par" || w == "line" || w == "row" || w == "sect" || w == "page") emit('\n');
    else if (w == "tab" || w == "cell") emit('\t');
    else if (w == "emdash") emit(0x2014);
    else if (w == "endash") emit(0x2013);
    else if (w == "bullet") emit(0x2022);
    else if (w == "lquote") emit(0x2018);
    else if (w == "rquote") emit(0x2019);
    else if (w == "ldblquote") emit(0x201C);
    else if (w == "rdblquote") emit(0x201D);
    else if (w == "emspace" || w == "enspace" || w == "qmspace") emit(' ');
  }

  static int hex_byte(std::string_view two) {
    int v = 0;
    for (char h : two) {
      int d = std::isdigit(static_cast<unsigned char>(h)) ? h - '0'
              : (h | 0x20) >= 'a' && (h | 0x20) <= 'f' ? (h | 0x20) - 'a' + 10
                                                       : -1;
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    return v;
  }

  std::string_view in_;
  size_t pos_ = 0;
  std::string out_;
  std::string pending_;
  std::vector<State> stack_;
  State state_;
  bool group_start_ = false;
  int code_page_ = 1252;
  int skip_chars_ = 0;
  uint32_t high_surrogate_ = 0;
};

// White space collapsed within each line, blank lines left out.
std::string tidy_lines(std::string_view text) {
  std::string out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line = utf8::collapse_whitespace(text.substr(start, end - start));
    if (!line.empty()) {
      if (!out.empty()) out += '\n';
      out += line;
    }
    start = end + 1;
  }
  return out;
}

// --- HTML -------------------------------------------------------------------

bool name_is(const xmlNode* n, std::string_view k) {
  if (!n->name) return false;
  std::string_view name(reinterpret_cast<const char*>(n->name));
  return name.size() == k.size() &&
         std::equal(name.begin(), name.end(), k.begin(), [](char a, char b) { return (a | 0x20) == b; });
}

bool is_hidden_element(const xmlNode* n) {
  return name_is(n, "script") || name_is(n, "style") || name_is(n, "template") || name_is(n, "noscript") ||
         name_is(n, "head");
}

// Elements that start a new block: their text never runs into the text
// around them.
bool is_block(const xmlNode* n) {
  static constexpr std::string_view kBlocks[] = {
      "p",   "div", "br",  "li",      "ul",         "ol",     "dl",     "dt",      "dd",     "td",
      "th",  "tr",  "table", "h1",    "h2",         "h3",     "h4",     "h5",      "h6",     "section",
      "article", "header", "footer", "nav", "aside", "main",  "blockquote", "pre", "hr",    "figure",
      "figcaption", "address", "form", "caption", "body", "title", "option", "fieldset", "legend", "details",
      "summary"};
  for (auto k : kBlocks) {
    if (name_is(n, k)) return true;
  }
  return false;
}

}  // namespace

std::string strip_rtf(std::string_view input) { return tidy_lines(RtfReader(input).run()); }

std::string html_text(std::string_view html) {
  std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> doc(
      htmlReadMemory(html.data(), static_cast<int>(std::min<size_t>(html.size(), INT_MAX)), nullptr, "UTF-8",
                     HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET),
      xmlFreeDoc);
  if (!doc) return {};
  xmlNode* root = xmlDocGetRootElement(doc.get());
  if (!root) return {};
  // Each text node once, in document order; the walk keeps no stack, so
  // deep nesting costs nothing.
  std::string joined;
  xmlNode* n = root;
  while (n) {
    bool descend = false;
    if (n->type == XML_ELEMENT_NODE) {
      if (!is_hidden_element(n)) {
        if (is_block(n)) joined += ' ';
        descend = n->children != nullptr;
      }
    } else if ((n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) && n->content) {
      joined += reinterpret_cast<const char*>(n->content);
      if (joined.size() > kMaxTextBytes) return std::string(1, '\0');
    }
    if (descend) {
      n = n->children;
      continue;
    }
    while (n && !n->next) {
      n = n->parent;
      if (n && n->type == XML_ELEMENT_NODE && is_block(n)) joined += ' ';
      if (n == root) n = nullptr;
    }
    if (n) n = n->next;
  }
  return utf8::collapse_whitespace(utf8::decode_lossy(joined));
}

namespace {

Result<std::string> read_regular(const std::filesystem::path& path, uint64_t cap, const char* too_large) {
  // Opened without waiting and checked on the descriptor: a FIFO or a device
  // put in place of the document is never read.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fail("Could not read file: " + fsx::os_error(errno));
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail("Could not read file: not a regular file");
  }
  if (static_cast<uint64_t>(st.st_size) > cap) {
    ::close(fd);
    return fail(too_large);
  }
  std::string out;
  out.reserve(static_cast<size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    ssize_t n = fsx::read_some(fd, buf, sizeof buf);
    if (n < 0) {
      int err = errno;
      ::close(fd);
      return fail("Could not read file: " + fsx::os_error(err));
    }
    if (n == 0) break;
    if (out.size() + static_cast<size_t>(n) > cap) {
      ::close(fd);
      return fail(too_large);
    }
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace

Result<std::string> extract_bytes(std::string_view ext, std::string_view bytes) {
  if (is_plain_text(ext)) {
    if (bytes.size() > kMaxTextBytes) return fail(kTextTooLarge);
    if (!looks_like_text(bytes)) return fail(kNotText);
    return utf8::decode_lossy(bytes);
  }
  if (ext == "pdf") return pdf_text(bytes);
  if (ext == "xlsx" || ext == "xls") return spreadsheet_text(bytes);
  if (ext == "docx") return docx_text(bytes);
  if (ext == "pptx") return pptx_text(bytes);
  if (ext == "html" || ext == "htm") {
    std::string text = html_text(utf8::decode_lossy(bytes));
    if (text.size() == 1 && text[0] == '\0') return fail(kTextTooLarge);
    if (text.empty()) return fail("HTML has no readable text content");
    return text;
  }
  if (ext == "rtf") {
    std::string text = strip_rtf(bytes);
    if (text.size() > kMaxTextBytes) return fail(kTextTooLarge);
    if (utf8::is_blank(text)) return fail("RTF has no readable text content");
    return text;
  }
  if (ext == "zip") return zip_text(bytes);
  return fail("Unsupported file type: ." + std::string(ext));
}

Result<std::string> extract_text(const std::filesystem::path& path) {
  std::string ext;
  if (auto e = scan::lower_extension(path)) ext = *e;
  if (!scan::is_supported_extension(ext)) return fail("Unsupported file type: ." + ext);
  // Plain text is its own extracted text, so its size is known before
  // reading; other documents are read up to the member limit.
  bool plain = is_plain_text(ext);
  auto bytes = read_regular(path, plain ? kMaxTextBytes : kMaxExpandedBytes,
                            plain ? kTextTooLarge : "Could not read file: the file is larger than the 256 MiB limit");
  if (!bytes) return fail(bytes.error());
  try {
    return extract_bytes(ext, *bytes);
  } catch (const std::bad_alloc&) {
    return fail("Extraction ran out of memory");
  }
}

}  // namespace zv::services::rag_engine::ingest
