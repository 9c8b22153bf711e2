#pragma once
// The rules a link must pass before the desktop's handler opens it.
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
