/*
 * Quotes a text as a JSON string, cutting a long one before it is escaped, not after.
 */
#include "base/quoted.h"

#include "base/json.h"

namespace zv {

std::string quoted_json(std::string_view text) {
  if (text.size() <= kQuotedBytes) return dump_compact(Json(std::string(text)));
  return dump_compact(Json(std::string(utf8::prefix_on_boundary(text, kQuotedBytes)) + "\u2026")) + " (" +
         std::to_string(text.size()) + " bytes)";
}

}  // namespace zv
