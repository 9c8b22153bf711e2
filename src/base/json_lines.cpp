/*
 * Tests depth, then the parse, then the kind of value; depth comes first because read_json does
 * not limit nesting itself.
 */
#include "base/json_lines.h"

#include "base/json.h"
#include "base/json_members.h"

namespace zv {

std::string not_json_object(std::string_view text) {
  if (nested_too_deep(text)) return std::string(kTooDeepMessage);
  Json j = read_json(text).value;
  if (j.is_object()) return "";
  if (!j.is_discarded()) return std::string("a JSON ") + j.type_name() + ", not an object";
  std::string why = unreadable_json(text);
  return why.empty() ? "invalid JSON" : why;
}

}  // namespace zv
