#pragma once
// The user's browser, for a link the page shows: the desktop's opener
// program is started with the link as its one argument. Every link whose
// address comes from outside the app (an answer's links, a search's sources,
// the providers' sign-up pages, a link the page would open in a new window)
// comes here, through the `open_url_in_browser` command or through the window
// shell, so a primary click and a middle click on one link get one answer:
// https only.
//
// The other opener, `ai_runtime_open_external_url`
// (commands/ai_runtime/open_url/validator.h), is the model catalog's, for the
// hub's own pages; it also lets http through to this machine, where a hub
// may be served.
#include <string>
#include <string_view>

#include "base/result.h"

namespace zv::services::browser_link {

inline constexpr std::string_view kHttpsOnly = "only_https_urls_allowed";

// The link as the opener gets it: an https URL with a host, its scheme
// compared without case as URLs' are and handed on in lower case (the opener
// looks up its handler by the scheme's exact text), the rest unchanged.
// Fails with "only_https_urls_allowed" for any other scheme, a missing host
// ("https:/x", which a browser would read as "https://x/"), or a control
// character (C0 or DEL), which the opener or the browser could misread.
Result<std::string> openable(std::string_view url);

// Opens `url` when `openable` lets it through; the link is passed without a
// shell, and the opener is not waited for. Fails with openable's reason, or
// "open_url_linux:{reason}" when the opener cannot be started.
Status open(const std::string& url);

}  // namespace zv::services::browser_link
