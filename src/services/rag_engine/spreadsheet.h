#pragma once
// Workbooks as the cells a reader sees: .xls (BIFF, through freexl, with
// formula results and booleans read from the records freexl passes over)
// and .xlsx (OOXML, our own reader over libzip and libxml2). The format is
// taken from the content, not from the file name.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zv::services::rag_engine::ingest {

struct SheetCell {
  uint32_t row = 0;  // 0-based
  uint32_t col = 0;
  std::string text;
};

struct SheetCells {
  std::string name;
  // The cells that show text, row by row and left to right; nullopt when
  // the sheet cannot be read. Empty cells are never held, so a sheet's
  // memory follows its content, not its used range.
  std::optional<std::vector<SheetCell>> cells;
};

// Every sheet in workbook order. Fails with the reader's text, and with
// kTextTooLarge once the cells' text passes `text_limit` bytes.
//
// Display texts: text cells as written; numbers in their shortest plain
// decimal form (1, 0.5, 1000000); booleans TRUE/FALSE and error cells as
// shown (#DIV/0!); formulas by their cached result; dates and times as
// 2024-05-06, 13:45:00 and 2024-05-06 13:45:00 (xlsx cells whose number
// format is a date or time format, xls cells as freexl gives them).
Result<std::vector<SheetCells>> read_workbook(std::string_view bytes, uint64_t text_limit);

// A sheet's text. A range the cells mostly fill is laid out as a grid: rows
// of the used range joined by line feeds, cells by tabs, empty cells empty.
// A sparse one gives only its present cells, each row that has any on one
// line as "A1: text" entries joined by tabs. Fails with kTextTooLarge when
// the text would pass `text_limit` bytes.
Result<std::string> sheet_text(const std::vector<SheetCell>& cells, uint64_t text_limit);

// The shortest decimal that reads back as `value`, without an exponent.
std::string number_text(double value);

// An Excel serial date (days since 1899-12-30, or since 1904-01-01) as
// "YYYY-MM-DD", "HH:MM:SS" or "YYYY-MM-DD HH:MM:SS".
std::string serial_date_text(double serial, bool date, bool time, bool base_1904);

}  // namespace zv::services::rag_engine::ingest
