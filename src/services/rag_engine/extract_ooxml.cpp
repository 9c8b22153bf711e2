/*
 * Turns the bytes of a Word or PowerPoint file into plain text. Both entry points open the bytes
 * as a ZIP archive, pass each part through part_utf8 and give the result to ooxml_paragraphs,
 * which ignores the declared encoding and so depends on that step having come first. docx_text
 * reads the one main document part, and a failure there ends the extraction. pptx_text reads the
 * slides in the order slide_order gives and passes over one it cannot read, except that an
 * oversized slide or text fails the whole file.
 */
#include <algorithm>
#include <climits>
#include <map>
#include <memory>
#include <vector>

#include "base/utf8.h"
#include "services/rag_engine/extract_formats.h"
#include "services/rag_engine/xml_reader.h"
#include "services/rag_engine/zip_reader.h"

namespace zv::services::rag_engine::ingest {

namespace {

// Compares only the tail of the namespace URI, so the prefix a file binds to it does not matter.
// An element without a namespace matches nothing.
bool in_namespace(xmlTextReaderPtr r, std::string_view suffix) {
  const xmlChar* ns = xmlTextReaderConstNamespaceUri(r);
  return ns && std::string_view(reinterpret_cast<const char*>(ns)).ends_with(suffix);
}

// Each pair holds the endings of the transitional and the strict form of the same namespace.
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
  // The text is UTF-8 by now (see part_utf8), whatever its declaration says.
  auto reader = xml_reader(xml, XML_PARSE_IGNORE_ENC);
  if (!reader) return fail("the XML cannot be read");
  xmlTextReaderPtr r = reader.get();
  std::string out, line;
  // A depth and not a flag, because a run can hold a text box whose paragraphs have runs of their
  // own.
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
    auto name = local_name(r);
    if (type == XML_READER_TYPE_ELEMENT) {
      bool empty = xmlTextReaderIsEmptyElement(r);
      // xmlTextReaderNext jumps past the whole subtree and already stands on the following node,
      // so the loop continues without another read, which would lose that node.
      if (name == "Fallback" && in_namespace(r, kCompatNs) && !empty) {
        rc = xmlTextReaderNext(r);
        continue;
      }
      if (ours(r)) {
        // An empty element has no end event, so it must not set in_text or raise run_depth:
        // nothing would undo it. In Word, a tab outside a run is a tab stop in the paragraph's
        // properties, not text. DrawingML puts its line breaks beside the runs, so there they
        // count at any depth.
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
    // Checked after each node and with the unfinished line included, so one huge paragraph cannot
    // grow unnoticed until it ends.
    if (out.size() + line.size() > limit) return fail(kTextTooLarge);
    rc = xmlTextReaderRead(r);
  }
  // Keeps text gathered after the last closed paragraph.
  end_paragraph();
  return out;
}

// A part's XML as UTF-8: UTF-16 with its byte-order mark, which the format
// allows, decoded; UTF-8 as it is; anything else refused.
Result<std::string> part_utf8(std::string xml) {
  // The mark is looked for first because its bytes are not valid UTF-8, and the check below would
  // refuse the part.
  if (has_utf16_mark(xml)) return marked_utf16(xml);
  if (!utf8::is_valid(xml)) return fail(utf8::kNotUtf8);
  return xml;
}

// A relationship target below `base` ("slides/slide1.xml" → ppt/slides/slide1.xml).
std::string part_name(std::string_view base, std::string target) {
  // A leading slash means the target starts at the package root; the names in the archive carry no
  // such slash.
  if (!target.empty() && target[0] == '/') return target.substr(1);
  std::string dir(base);
  // Each "../" takes one folder off dir, and the search starts before the trailing slash so as to
  // find the one ahead of it. With "a/b/" it starts at index 2, finds the slash at 1 and leaves
  // "a/"; "ppt/" has no earlier slash and becomes empty.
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
        if (xmlTextReaderNodeType(r.get()) != XML_READER_TYPE_ELEMENT || local_name(r.get()) != "Relationship") continue;
        // libxml2 returns attribute values as copies the caller owns, so both are freed below
        // whether or not the pair was usable.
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
        if (xmlTextReaderNodeType(r.get()) != XML_READER_TYPE_ELEMENT || local_name(r.get()) != "sldId") continue;
        // The lookup names the namespace because a slide entry also has a plain id attribute,
        // which is not the relationship's.
        xmlChar* id = xmlTextReaderGetAttributeNs(r.get(), BAD_CAST "id", kRelNs);
        if (id) {
          if (auto it = targets.find(reinterpret_cast<char*>(id)); it != targets.end()) order.push_back(it->second);
        }
        xmlFree(id);
      }
    }
  }
  // An empty list, for example when no id has a matching relationship, leads to the numbering
  // below just as a missing part does.
  if (!order.empty()) return order;
  std::vector<std::pair<unsigned long, std::string>> numbered;
  for (int64_t i = 0; i < zip.count(); ++i) {
    auto name = zip.name(i);
    if (!name || !name->starts_with("ppt/slides/slide") || !name->ends_with(".xml")) continue;
    // The prefix "ppt/slides/slide" is 16 characters long, so the number is read right after it.
    // Sorting by that number puts slide2 before slide10, which sorting by name would not.
    numbered.emplace_back(std::strtoul(name->c_str() + 16, nullptr, 10), *name);
  }
  std::sort(numbered.begin(), numbered.end());
  for (auto& [n, name] : numbered) order.push_back(std::move(name));
  return order;
}

}  // namespace

Result<std::string> docx_text(std::string_view bytes) {
  auto zip = ZipReader::open(bytes);
  if (!zip) return fail("Could not open DOCX: " + zip.error());
  auto index = zip->locate("word/document.xml");
  if (!index) return fail("DOCX missing word/document.xml");
  auto xml = zip->read(*index);
  if (!xml) return fail("DOCX XML read failed: " + xml.error());
  auto utf8_xml = part_utf8(std::move(*xml));
  if (!utf8_xml) return fail("DOCX XML read failed: " + utf8_xml.error());
  auto text = ooxml_paragraphs(*utf8_xml, true, kMaxTextBytes);
  // The size error goes out without the prefix, so it still equals kTextTooLarge for whoever
  // compares it.
  if (!text) return fail(text.error() == kTextTooLarge ? text.error() : "DOCX XML read failed: " + text.error());
  if (utf8::is_blank(*text)) return fail("DOCX contains no readable text");
  return text;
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
    auto utf8_xml = part_utf8(std::move(*xml));
    if (!utf8_xml) continue;
    // Each slide gets what the earlier ones left of the limit. The separators can take out past
    // the limit, and without the min the unsigned subtraction would then wrap to a huge allowance.
    auto text = ooxml_paragraphs(*utf8_xml, false, kMaxTextBytes - std::min<uint64_t>(out.size(), kMaxTextBytes));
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

}  // namespace zv::services::rag_engine::ingest
