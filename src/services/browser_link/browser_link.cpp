/*
 * Turns a link into the exact text given to xdg-open, or into a reason for refusing it: open
 * starts the program only with what openable returned, never with its raw argument.
 */
#include "services/browser_link/browser_link.h"

#include <string>

#include "base/process.h"

namespace zv::services::browser_link {

namespace {

constexpr std::string_view kScheme = "https://";

bool starts_with_scheme(std::string_view url) {
  if (url.size() < kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    char c = url[i];
    // Folds ASCII letters by hand, so the result does not depend on the locale.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kScheme[i]) return false;
  }
  return true;
}

// Bytes are read as unsigned: where char is signed, UTF-8 bytes from 0x80 up would be negative,
// fall below 0x20 and get every non-ASCII link refused.
bool has_control(std::string_view url) {
  for (unsigned char c : url) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

}  // namespace

Result<std::string> openable(std::string_view url) {
  if (url.size() > kMaxLinkBytes) {
    return fail("url_too_long:" + std::to_string(url.size()) + " bytes, at most " + std::to_string(kMaxLinkBytes));
  }
  if (!starts_with_scheme(url) || has_control(url)) return fail(std::string(kHttpsOnly));
  std::string_view rest = url.substr(kScheme.size());
  // The host starts right after the slashes: "https:///x" names none.
  if (rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#' || rest.front() == '\\') {
    return fail(std::string(kHttpsOnly));
  }
  return std::string(kScheme) + std::string(rest);
}

Status open(const std::string& url) {
  ZV_TRY(link, openable(url));
  if (auto started = process::spawn_detached({"xdg-open", link}); !started) {
    return fail("open_url_linux:" + started.error());
  }
  return {};
}

}  // namespace zv::services::browser_link
