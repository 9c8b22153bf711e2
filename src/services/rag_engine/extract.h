#pragma once
// Text extraction: one document file to plain text, by its extension.
#include <filesystem>
#include <string>
#include <string_view>

#include "lib/result.h"

namespace zv::services::rag_engine::ingest {

// The text of the file, or a one-line error text ("Unsupported file type:
// .gz", "PDF extraction failed: ...", ...). No document yields more text
// than kMaxExpandedBytes.
Result<std::string> extract_text(const std::filesystem::path& path);

// The same for bytes already read, with the lower-cased extension.
Result<std::string> extract_bytes(std::string_view lower_ext, std::string_view bytes);

// The raw contents of the elements "<tag ...>...</tag>" found by substring
// search, non-empty ones joined by single spaces. Never fails.
std::string extract_xml_text_nodes(std::string_view xml, std::string_view tag);

// RTF markup reduced to its words on one line. Never fails.
std::string strip_rtf(std::string_view text);

// The text of an HTML document: every text node below each of body, p,
// h1-h6, li, td, th, span and div (each element once, in document order;
// nested matches repeat text), white space collapsed.
std::string html_text(std::string_view utf8_html);

}  // namespace zv::services::rag_engine::ingest
