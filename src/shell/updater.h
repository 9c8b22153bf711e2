#pragma once
// The updater's pieces that need no window: the release manifest, HTTPS
// fetches and the signature check of a downloaded release.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/http_exchange.h"
#include "base/json.h"
#include "base/result.h"

namespace zv::shell::updater {

// The platform key of this build in the release manifest.
inline constexpr std::string_view kTarget = "linux-x86_64";
inline constexpr const char* kProgressEvent = "updater://download-progress";

// A release named by the manifest:
//   {"version", "notes", "pub_date", "platforms": {"linux-x86_64": {"url", "signature"}}}
// `signature` is the base64 text of the release's .minisig file.
struct Release {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;
};

// The release of the manifest when it is newer than `current_version`,
// nullopt when it is not. Fails on a malformed manifest or a release without
// an https download for this platform.
Result<std::optional<Release>> newer_release(const Json& manifest, std::string_view current_version);

struct FetchProgress {
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::size_t chunk)> chunk;
};

// GET over https only (redirects too), bounded in size and time. Failures
// read "network error while fetching {what}: {reason}".
Result<std::string> https_get(const std::string& url, std::string_view what, std::size_t max_bytes,
                              const FetchProgress& progress = {});

// The exchange https_get runs, held to `max_bytes`: an answer whose head
// announces more is refused before any of its body is read, and one that
// grows past the limit while it is read is cut off there.
Result<std::string> fetch_limited(const http::HttpRequest& request, std::string_view what, std::size_t max_bytes,
                                  const FetchProgress& progress = {});

// The signature's trusted comment names the release it was made for, as
// space-separated tags: "version:1.2.0 platform:linux-x86_64" (other tags,
// such as minisign's own timestamp, may stand beside them).
inline constexpr std::string_view kVersionTag = "version:";
inline constexpr std::string_view kPlatformTag = "platform:";

// Whether a trusted comment names `version` (a leading "v" aside) and this
// build's platform, and no other version or platform.
bool names_release(std::string_view trusted_comment, std::string_view version);

// Checks `data` against the release's signature and the configured public key
// (base64 of a minisign public-key file), and that the signature was made for
// the release's version on this platform.
Status verify_release(const Release& release, std::string_view pubkey_base64, std::string_view data);

}  // namespace zv::shell::updater
