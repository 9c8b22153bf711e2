#include "state/reze_zadado.h"

namespace zv::state::reze_zadado {

namespace fs = std::filesystem;

namespace {
Result<fs::path> data_dir(AppHandle& app) {
  auto dir = app.app_data_dir();
  if (!dir) return fail("Failed to resolve app data directory: " + dir.error());
  return *dir;
}
}  // namespace

Result<fs::path> state_path(AppHandle& app) {
  auto dir = data_dir(app);
  if (!dir) return dir;
  return *dir / kStateFileName;
}

Result<fs::path> credential_path(AppHandle& app) {
  auto dir = data_dir(app);
  if (!dir) return dir;
  return *dir / kCredentialDirName / kCredentialFileName;
}

}  // namespace zv::state::reze_zadado
