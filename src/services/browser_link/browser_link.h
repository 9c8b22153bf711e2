#pragma once
// The user's browser, for a link the page shows: the desktop's opener
// program is started with the link as its one argument. The `open_url_in_browser`
// command and the window shell (a link the page would open in a new window)
// both come here, so every link is held to the same rule.
#include <string>
#include <string_view>

#include "base/result.h"

namespace zv::services::browser_link {

inline constexpr std::string_view kHttpsOnly = "only_https_urls_allowed";

// Opens `url` when it begins with "https://" (and holds no control
// characters, which the opener or the browser could misread); the link is
// passed unchanged, without a shell, and the opener is not waited for.
// Fails with "only_https_urls_allowed", or "open_url_linux:{reason}" when the
// opener cannot be started.
Status open(const std::string& url);

}  // namespace zv::services::browser_link
