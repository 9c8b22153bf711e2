/*
 * Works out the data directory from the environment and the executable's directory from the /proc
 * link of the running process.
 */
#include "base/data_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace zv {

Result<std::filesystem::path> resolve_app_data_dir() {
  namespace fs = std::filesystem;
  fs::path base;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // A relative value is passed over as if unset, or the data would move with the working
  // directory.
  if (xdg && *xdg && fs::path(xdg).is_absolute()) {
    base = xdg;
  } else {
    std::string home;
    const char* h = std::getenv("HOME");
    if (h && *h) {
      home = h;
    } else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) {
      home = pw->pw_dir;
    }
    if (home.empty()) return fail("unknown path");
    base = fs::path(home) / ".local" / "share";
  }
  // Only the path is put together; creating the directory is left to the caller.
  return base / kAppIdentifier;
}

std::filesystem::path executable_dir() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::current_path();
  return p.parent_path();
}

}  // namespace zv
