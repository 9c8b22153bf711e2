#pragma once
// parse_ipc_args (json.h) under a bound of values of the caller's choosing:
// kMaxArgsValues, or kMaxChatArgsValues for the calls that carry a chat
// (commands/call_limits.h names them).
#include <cstddef>
#include <string_view>

#include "base/ipc_limits.h"
#include "base/json.h"

namespace zv {

IpcArgsParse parse_ipc_args(std::string_view text, int base, std::size_t max_values);

}  // namespace zv
