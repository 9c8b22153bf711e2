#pragma once
// What a message of the page asks, read from its texts: its kind and name
// from the message's JSON, the arguments from their own text, each within
// the limits of one call (base/ipc_limits.h). A message refused as it is read
// carries its answer and the line the window's log says of it, made one
// line by the core's rule (base/log_line.h).
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace zv::shell {

struct PageCall {
  std::string kind;
  std::string name;
  Json args = Json::object();
  std::optional<Json> refusal;  // the answer of a message refused as it was read
  std::string log;              // what the log says of that refusal; one line
};

// `head` is {"k": kind, "name": command} as JSON; `args` the arguments' text
// when they were sent as one, `args_not_text` when they were sent as
// something else.
PageCall read_page_call(std::string_view head, const std::optional<std::string>& args, bool args_not_text);

}  // namespace zv::shell
