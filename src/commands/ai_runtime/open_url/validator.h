#pragma once
// The rules a link must pass before `ai_runtime_open_external_url` hands it to
// the desktop's handler: the model catalog's opener, for the hub's own pages,
// which may be served on this machine. Every link the page shows goes through
// services/browser_link instead (https only), whichever click opens it.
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

// https anywhere, http only to localhost or 127.0.0.1; no user info, no
// control or white-space characters, at most 2048 bytes.
std::expected<void, OpenUrlError> validate_external_url(std::string_view url);

}  // namespace validator
}  // namespace zv::commands::ai_runtime::open_url
