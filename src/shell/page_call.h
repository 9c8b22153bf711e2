#pragma once
// What a message of the page asks, read from its texts: its kind and name
// from the message's JSON, the arguments from their own text, each within
// the limits of one call (base/ipc_limits.h). A message refused as it is read
// carries its answer and the line the window's log says of it.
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

// A line for the window's log holding texts of the page's: the page chose
// them, so none may end the line, start one of its own ("\n[shell] …"), cut
// it short (a NUL ends what printf writes) or move the terminal's cursor.
// Every control character (C0, DEL, C1) and the line and paragraph
// separators come out as their JSON escapes; the rest stays as it is. A name
// of the page's goes in through quoted_json (base/quoted.h), as the core
// quotes it, which this leaves as it is.
std::string log_line(std::string_view text);

}  // namespace zv::shell
