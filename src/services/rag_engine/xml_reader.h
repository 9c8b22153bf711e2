#pragma once
// The pull reader the office formats (xlsx, docx, pptx) are read with, over a
// part already taken out of its archive.
#include <libxml/xmlreader.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string_view>

namespace zv::services::rag_engine::ingest {

using XmlReader = std::unique_ptr<xmlTextReader, void (*)(xmlTextReaderPtr)>;

// Character and predefined entities are decoded; no external entity or DTD
// is ever loaded. `options` adds parser options.
inline XmlReader xml_reader(std::string_view xml, int options = 0) {
  return XmlReader(xmlReaderForMemory(xml.data(), static_cast<int>(std::min<size_t>(xml.size(), INT_MAX)), nullptr,
                                      nullptr, options | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
                   xmlFreeTextReader);
}

// The local name of the node the reader stands on.
inline std::string_view local_name(xmlTextReaderPtr r) {
  const xmlChar* n = xmlTextReaderConstLocalName(r);
  return n ? std::string_view(reinterpret_cast<const char*>(n)) : std::string_view();
}

}  // namespace zv::services::rag_engine::ingest
