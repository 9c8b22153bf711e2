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
#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"

namespace zv::services::browser_link {

inline constexpr std::string_view kHttpsOnly = "only_https_urls_allowed";

// The longest link handed on, in bytes. The kernel refuses a single program
// argument over 128 KiB (MAX_ARG_STRLEN), the opener hands the link on as an
// argument once more, and browsers show at most 32 KiB of an address
// (Chromium's display limit; Firefox's is 64 KiB): a longer link could not be
// read, and the opener would fail only after it started.
inline constexpr std::size_t kMaxLinkBytes = 32 * 1024;

// The link as the opener gets it: an https URL with a host, its scheme
// compared without case as URLs' are and handed on in lower case (the opener
// looks up its handler by the scheme's exact text), the rest unchanged.
// Fails with "only_https_urls_allowed" for any other scheme, a missing host
// ("https:/x", which a browser would read as "https://x/"), or a control
// character (C0 or DEL), which the opener or the browser could misread;
// with "url_too_long:{n} bytes, at most 32768" for a link over kMaxLinkBytes,
// before anything else is read of it.
Result<std::string> openable(std::string_view url);

// Opens `url` when `openable` lets it through; the link is passed without a
// shell, and the opener is not waited for. Fails with openable's reason, or
// "open_url_linux:{reason}" when the opener cannot be started.
Status open(const std::string& url);

}  // namespace zv::services::browser_link
