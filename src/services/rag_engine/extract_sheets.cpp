/*
 * Turns a workbook into text, one part for each sheet that has cells. sheet_parts builds the parts
 * under a shared size limit and lets its caller word the headings through head; spreadsheet_text
 * joins them with a blank line between.
 */
#include <algorithm>

#include "services/rag_engine/extract_formats.h"
#include "services/rag_engine/spreadsheet.h"
#include "services/rag_engine/zip_reader.h"

namespace zv::services::rag_engine::ingest {

Result<std::vector<std::string>> sheet_parts(std::string_view bytes, uint64_t limit,
                                             const std::function<std::string(const std::string&)>& head) {
  ZV_TRY(book, read_workbook(bytes, limit));
  std::vector<std::string> parts;
  uint64_t used = 0;
  for (const auto& sheet : book) {
    if (!sheet.cells || sheet.cells->empty()) continue;
    // The min keeps the unsigned subtraction from wrapping.
    ZV_TRY(text, sheet_text(*sheet.cells, limit - std::min(used, limit)));
    parts.push_back(head(sheet.name) + text);
    // The 2 stands for the two-character separator that goes between parts, so the joined text is
    // counted too.
    used += parts.back().size() + 2;
    if (used > limit) return fail(kTextTooLarge);
  }
  return parts;
}

std::string join_parts(const std::vector<std::string>& parts, std::string_view sep) {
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
    // Passed on without the prefix, so it still equals kTextTooLarge.
    if (parts.error() == kTextTooLarge) return fail(kTextTooLarge);
    return fail("Could not parse spreadsheet: " + parts.error());
  }
  if (parts->empty()) return fail("Spreadsheet has no readable data");
  return join_parts(*parts, "\n\n");
}

}  // namespace zv::services::rag_engine::ingest
