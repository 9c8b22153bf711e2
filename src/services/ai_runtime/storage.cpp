#include "services/ai_runtime/storage.h"

#include <sys/statvfs.h>

#include <cstdlib>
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

uint64_t free_space(const std::string& path) {
  if (path.find('\0') != std::string::npos) return 0;
  struct statvfs st{};
  if (::statvfs(path.c_str(), &st) != 0) return 0;
  return static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_frsize);
}

}  // namespace zv::services::ai_runtime
