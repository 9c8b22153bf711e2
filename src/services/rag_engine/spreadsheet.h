#pragma once
// Workbooks as grids of display texts: .xls (BIFF, through freexl) and .xlsx
// (OOXML, our own reader over libzip and libxml2). The format is taken from
// the content, not from the file name.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"

namespace zv::services::rag_engine::ingest {

struct SheetGrid {
  std::string name;
  // Rows of the used range (the bounding box of the cells that show text),
  // every row as wide as the range; nullopt when the sheet cannot be read.
  std::optional<std::vector<std::vector<std::string>>> rows;
};

// Every sheet in workbook order. Fails with the reader's text.
//
// Display texts: text cells as written; numbers in their shortest plain
// decimal form (1, 0.5, 1000000); xlsx booleans "true"/"false" and error
// cells as stored ("#DIV/0!"); xls dates and times as freexl gives them
// (2024-05-06, 13:45:00). Dates in xlsx are plain numbers, as stored.
Result<std::vector<SheetGrid>> read_workbook(std::string_view bytes);

// A sheet's rows as lines: cells joined by tabs, rows by line feeds.
std::string sheet_lines(const std::vector<std::vector<std::string>>& rows);

// The shortest decimal that reads back as `value`, without an exponent.
std::string number_text(double value);

}  // namespace zv::services::rag_engine::ingest
