#pragma once
// Errors are values. Services fail with a text; command handlers fail with a
// JSON value (a string, or a tagged record such as {code, msg}).
#include <expected>
#include <string>

#include "lib/json.h"

namespace zv {

template <class T>
using Result = std::expected<T, std::string>;

using Status = std::expected<void, std::string>;

// What a command handler answers: its JSON result or its JSON error value.
using CmdResult = std::expected<Json, Json>;

inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

inline std::unexpected<Json> fail_json(Json error) { return std::unexpected<Json>(std::move(error)); }

}  // namespace zv
