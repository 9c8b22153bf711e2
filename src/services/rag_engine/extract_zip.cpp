#include <algorithm>
#include <filesystem>
#include <vector>

#include "base/utf8.h"
#include "services/rag_engine/extract.h"
#include "services/rag_engine/extract_formats.h"
#include "services/rag_engine/scan.h"
#include "services/rag_engine/zip_reader.h"

namespace zv::services::rag_engine::ingest {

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
      auto text = plain_text(*data);
      if (!text) continue;
      // UTF-16 text can take up to half as much again as UTF-8.
      if (text->size() > data->size()) {
        used += text->size() - data->size();
        if (used > kMaxTextBytes) return fail(kTextTooLarge);
      }
      if (utf8::is_blank(*text)) continue;
      parts.push_back("--- " + *name + " ---\n" + *text);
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
  return join_parts(parts, "\n\n");
}

}  // namespace zv::services::rag_engine::ingest
