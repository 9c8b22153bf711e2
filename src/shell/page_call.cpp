#include "shell/page_call.h"


#include "base/ipc_args.h"
#include "base/log_line.h"
#include "base/quoted.h"
#include "commands/call_limits.h"
#include "commands/dispatcher.h"

namespace zv::shell {

namespace {

// A text member of the message, or "" when it is absent or not a text.
std::string text_member(const Json& msg, const char* key) {
  auto it = msg.find(key);
  return it != msg.end() && it->is_string() ? it->get<std::string>() : std::string();
}

PageCall refused(Json answer, std::string log = {}) {
  PageCall c;
  c.refusal = std::move(answer);
  c.log = log_line(log);
  return c;
}

}  // namespace

PageCall read_page_call(std::string_view head, const std::optional<std::string>& args, bool args_not_text) {
  auto msg = parse_ipc_args(head);
  if (msg.too_deep || !msg.over_limit.empty()) {
    std::string why = msg.too_deep ? std::string(kTooDeepMessage) : msg.over_limit;
    return refused(Json("IPC refused: the message holds more than a call may: " + why),
                   "[shell] refused a message of the app's page that holds more than a call may: " + why);
  }
  // A message the page sent whole but that does not read (a lone surrogate
  // in the command name, say): the log and the answer say what it holds.
  if (!msg.value.is_object()) {
    return refused(Json("IPC refused: the message does not read: " + msg.unreadable),
                   "[shell] refused a message of the app's page that does not read: " + msg.unreadable);
  }
  PageCall c;
  c.kind = text_member(msg.value, "k");
  if (c.kind != "invoke") return c;
  auto name_it = msg.value.find("name");
  if (name_it == msg.value.end() || !name_it->is_string()) return refused(Json("IPC refused"));
  c.name = name_it->get<std::string>();
  // The bridge sends the arguments as one JSON text; a call whose arguments
  // do not read is refused, never run with none of them.
  if (args_not_text) {
    return refused(Args(c.name, Json::object()).error("args", "the arguments are not sent as a JSON text"));
  }
  if (!args) return c;
  auto parsed = parse_ipc_args(*args, 0, max_args_values(c.name));
  if (auto refusal = Dispatcher::args_refusal(c.name, parsed)) {
    std::string why = !parsed.over_limit.empty() ? "hold more than a call may: " + parsed.over_limit
                                                 : "do not read: " + parsed.unreadable;
    return refused(std::move(*refusal), parsed.too_deep ? std::string()
                                                        : "[shell] refused a call of " + quoted_json(c.name) +
                                                              " whose arguments " + why);
  }
  c.args = std::move(parsed.value);
  return c;
}

}  // namespace zv::shell
