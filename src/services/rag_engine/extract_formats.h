#pragma once
// What the text extraction of each document format offers the others: one
// function per format, each refusing a document whose text passes
// kMaxTextBytes, and the sheet reading ZIP archives share with spreadsheets.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zv::services::rag_engine::ingest {

// The plain-text types (txt, csv, json, md, py): their bytes are their text.
bool is_plain_text(std::string_view lower_ext);

Result<std::string> pdf_text(std::string_view bytes);
Result<std::string> spreadsheet_text(std::string_view bytes);
Result<std::string> docx_text(std::string_view bytes);
Result<std::string> pptx_text(std::string_view bytes);
Result<std::string> zip_text(std::string_view bytes);

// The text of each sheet that has cells, `head(name)` first; fails with
// kTextTooLarge once the parts pass `limit` bytes.
Result<std::vector<std::string>> sheet_parts(std::string_view bytes, uint64_t limit,
                                             const std::function<std::string(const std::string&)>& head);

// Whether `bytes` begin with a UTF-16 byte-order mark (either order).
bool has_utf16_mark(std::string_view bytes);
// Bytes that begin with one, decoded to UTF-8 in the order it names, or
// "not UTF-16 text: {what is wrong}". The caller bounds the text's size.
Result<std::string> marked_utf16(std::string_view bytes);

std::string join_parts(const std::vector<std::string>& parts, std::string_view sep);

}  // namespace zv::services::rag_engine::ingest
