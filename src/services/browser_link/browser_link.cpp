#include "services/browser_link/browser_link.h"

#include "base/process.h"

namespace zv::services::browser_link {

namespace {

bool is_openable_https(std::string_view url) {
  if (url.size() < 8 || !url.starts_with("https://")) return false;
  for (unsigned char c : url) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

}  // namespace

Status open(const std::string& url) {
  if (!is_openable_https(url)) return fail(std::string(kHttpsOnly));
  if (auto started = process::spawn_detached({"xdg-open", url}); !started) {
    return fail("open_url_linux:" + started.error());
  }
  return {};
}

}  // namespace zv::services::browser_link
