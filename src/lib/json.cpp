/*
 * Wraps the JSON library's dump and parse so that neither throws on bad text. The sorted form
 * first rebuilds the value with its keys in order, then uses the ordinary compact dump.
 */
#include "lib/json.h"

#include <algorithm>
#include <vector>

namespace zv {

std::string dump_compact(const Json& j) {
  // Invalid UTF-8 is written as U+FFFD; the library's default would throw.
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace {
Json sorted_copy(const Json& j) {
  if (j.is_object()) {
    std::vector<std::string> keys;
    keys.reserve(j.size());
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    std::sort(keys.begin(), keys.end());
    Json out = Json::object();
    // Json keeps insertion order, so inserting in sorted order is what sorts the output.
    for (const auto& k : keys) out[k] = sorted_copy(j.at(k));
    return out;
  }
  if (j.is_array()) {
    Json out = Json::array();
    for (const auto& v : j) out.push_back(sorted_copy(v));
    return out;
  }
  return j;
}
}  // namespace

std::string dump_sorted_compact(const Json& j) { return dump_compact(sorted_copy(j)); }

std::string dump_pretty(const Json& j) {
  return j.dump(2, ' ', false, Json::error_handler_t::replace);
}

Json parse_or_discarded(std::string_view text) {
  return Json::parse(text.begin(), text.end(), nullptr, false);
}

}  // namespace zv
