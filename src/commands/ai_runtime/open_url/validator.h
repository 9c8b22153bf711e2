#pragma once
// The rules a link must pass before `ai_runtime_open_external_url` hands it to
// the desktop's handler: the model catalog's opener, for the hub's own pages,
// which may be served on this machine. Every link the page shows goes through
// services/browser_link instead (https only), whichever click opens it.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "base/json.h"

namespace zv::commands::ai_runtime::open_url {

struct OpenUrlError {
  enum class Code { InvalidScheme, InvalidUrl, OpenFailed } code;
  std::string msg;
};

// {"code", "msg"}.
Json to_json(const OpenUrlError& e);

namespace validator {

// The hub's pages have short addresses; a longer one is no page of it.
inline constexpr std::size_t kMaxUrlBytes = 2048;

// https anywhere, http only to localhost or 127.0.0.1; no user info, no
// control or white-space characters, at most kMaxUrlBytes ("url length {n}
// out of range (1..=2048)", checked first).
std::expected<void, OpenUrlError> validate_external_url(std::string_view url);

}  // namespace validator
}  // namespace zv::commands::ai_runtime::open_url
