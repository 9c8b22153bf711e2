/*
 * Reduces an HTML document to its readable text by parsing it into a libxml2 tree and walking that
 * tree once. Text nodes are joined as they come, spaces are added where blocks begin and end, and
 * white space is collapsed at the end.
 */
#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <climits>
#include <memory>

#include "base/utf8.h"
#include "services/rag_engine/extract.h"
#include "services/rag_engine/zip_reader.h"

namespace zv::services::rag_engine::ingest {

namespace {

// `k` must be lower case. Setting bit 0x20 folds ASCII letters, H to h, and leaves digits alone,
// so `H1` matches "h1".
bool name_is(const xmlNode* n, std::string_view k) {
  if (!n->name) return false;
  std::string_view name(reinterpret_cast<const char*>(n->name));
  return name.size() == k.size() &&
         std::equal(name.begin(), name.end(), k.begin(), [](char a, char b) { return (a | 0x20) == b; });
}

// The walk doesn't descend into these, so everything below them is left out too.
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

std::string html_text(std::string_view html) {
  std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> doc(
      htmlReadMemory(html.data(), static_cast<int>(std::min<size_t>(html.size(), INT_MAX)), nullptr, "UTF-8",
                     HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET),
      xmlFreeDoc);
  // Without a tree the result is empty, which extract_bytes reports as no readable text.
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
      // A lone NUL stands for text over the limit; extract_bytes turns it into kTextTooLarge.
      // White space counts here, as it is not yet collapsed.
      if (joined.size() > kMaxTextBytes) return std::string(1, '\0');
    }
    if (descend) {
      n = n->children;
      continue;
    }
    // Climbs until a node has a next sibling, closing each block on the way: in
    // `<div><p>a</p></div>b`, leaving `p` and `div` adds two spaces before `b`, later collapsed to
    // one. Reaching the root ends the walk.
    while (n && !n->next) {
      n = n->parent;
      if (n && n->type == XML_ELEMENT_NODE && is_block(n)) joined += ' ';
      if (n == root) n = nullptr;
    }
    if (n) n = n->next;
  }
  return utf8::collapse_whitespace(utf8::decode_lossy(joined));
}

}  // namespace zv::services::rag_engine::ingest
