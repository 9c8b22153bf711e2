#pragma once
// Errors are values. Services fail with a text; command handlers fail with a
// JSON value (a string, or a tagged record such as {code, msg}).
#include <expected>
#include <string>

#include "base/json.h"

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

// Early return of a failure, inside a function returning a Result, a Status,
// a CmdResult or another std::expected whose error the failure converts to:
//   ZV_TRY(expr);            the failure of `expr` is returned, its value dropped
//   ZV_TRY(name, expr);      and on success `name` holds the value
#define ZV_TRY_STATUS_(expr)                                                 \
  do {                                                                       \
    auto zv_try_r_ = (expr);                                                 \
    if (!zv_try_r_) return std::unexpected(zv_try_r_.error());               \
  } while (0)
#define ZV_TRY_VALUE_(var, expr)                                             \
  auto var##_zv_try_ = (expr);                                               \
  if (!var##_zv_try_) return std::unexpected(var##_zv_try_.error()); \
  auto var = std::move(*var##_zv_try_)
#define ZV_TRY_PICK_(a, b, name, ...) name
#define ZV_TRY(...) ZV_TRY_PICK_(__VA_ARGS__, ZV_TRY_VALUE_, ZV_TRY_STATUS_, unused)(__VA_ARGS__)
