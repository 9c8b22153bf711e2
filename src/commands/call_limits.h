#pragma once
// What the arguments of one call may hold, by command (see parse_ipc_args in
// base/ipc_args.h): the window and the runner read each call under its
// command's bound.
#include <cstddef>
#include <string_view>

#include "base/ipc_limits.h"

namespace zv {

// kMaxChatArgsValues for the calls that carry a chat's messages (a turn's
// request to the runtime or a provider, and its scrub), else kMaxArgsValues.
inline std::size_t max_args_values(std::string_view command) {
  for (std::string_view chat : {"start_inference_stream", "privacy_filter_scrub", "external_chat_start"}) {
    if (command == chat) return kMaxChatArgsValues;
  }
  return kMaxArgsValues;
}

}  // namespace zv
