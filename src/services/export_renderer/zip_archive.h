#pragma once
// A ZIP archive built in memory: deflated entries in the given order, each
// dated 1980-01-01 00:00:00 so that the same contents give the same bytes.
#include <string>
#include <vector>

#include "base/result.h"

namespace zv::services::export_renderer::zip_archive {

struct Entry {
  std::string name;
  std::string bytes;
};

// Errors: "ZIP start {name}: {}" when an entry cannot be added,
// "ZIP finish: {}" when the archive cannot be completed.
Result<std::string> build(const std::vector<Entry>& entries);

}  // namespace zv::services::export_renderer::zip_archive
