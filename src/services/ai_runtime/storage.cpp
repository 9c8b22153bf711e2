#include "services/ai_runtime/storage.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "base/utf8.h"

namespace zv::services::ai_runtime {

namespace {
std::optional<std::string> usable_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  std::string s = v;
  if (!utf8::is_valid(s) || utf8::is_blank(s)) return std::nullopt;
  return s;
}
}  // namespace

std::string storage_path() {
  if (auto models = usable_env("OLLAMA_MODELS")) return *models;
  if (auto home = usable_env("HOME")) {
    std::string p = *home;
    if (p.back() != '/') p += '/';
    return p + ".ollama/models";
  }
  return "unknown";
}

namespace {
std::optional<uint64_t> measured(const std::string& path) {
  struct statvfs st{};
  if (::statvfs(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_frsize);
}

std::optional<uint64_t> measured_folder(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return measured(path);
}
}  // namespace

uint64_t free_space(const std::string& path) {
  if (path.find('\0') != std::string::npos) return 0;
  return measured(path).value_or(0);
}

std::optional<FreeSpaceAt> free_space_nearest(const std::string& path) {
  if (path.empty() || path.front() != '/' || path.size() >= PATH_MAX || path.find('\0') != std::string::npos)
    return std::nullopt;
  // Read as written, without following links: ".." goes up the path given.
  std::filesystem::path at = std::filesystem::path(path).lexically_normal();
  if (!at.has_filename() && at != at.root_path()) at = at.parent_path();
  // Whatever keeps a folder from being measured (missing, not a folder, not
  // ours to enter) sends the look one folder up; the root ends it.
  for (;;) {
    if (auto bytes = measured_folder(at.string())) return FreeSpaceAt{at.string(), *bytes};
    if (at == at.root_path()) return std::nullopt;
    at = at.parent_path();
  }
}

}  // namespace zv::services::ai_runtime
