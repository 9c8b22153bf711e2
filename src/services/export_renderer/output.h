#pragma once
// Writing a finished document to the path the user chose.
#include <string_view>

#include "base/result.h"

namespace zv::services::export_renderer {

// Replaces the file at `dest` with `bytes` (a temporary sibling renamed over
// it, mode 0666 less the umask). A path with a NUL byte is refused: the
// system would silently cut it and write somewhere else. The error is the
// bare reason; callers put their own prefix before it.
Status write_export_file(std::string_view dest, std::string_view bytes);

}  // namespace zv::services::export_renderer
