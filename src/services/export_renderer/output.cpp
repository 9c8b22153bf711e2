#include "services/export_renderer/output.h"

#include <filesystem>
#include <string>

#include "base/fs_util.h"

namespace zv::services::export_renderer {

Status write_export_file(std::string_view dest, std::string_view bytes) {
  if (dest.find('\0') != std::string_view::npos) return fail("file name contained an unexpected NUL byte");
  // A document saved for use elsewhere gets the usual mode for new files.
  return fsx::atomic_write(std::filesystem::path(std::string(dest)), bytes, 0666);
}

}  // namespace zv::services::export_renderer
