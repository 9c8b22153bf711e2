#include "base/json.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace zv {

std::string dump_compact(const Json& j) {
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

bool nested_too_deep(std::string_view text, size_t limit) {
  size_t depth = 0;
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    char c = *p++;
    if (c == '"') {
      // Skip the string: up to the next quote not escaped by a backslash.
      while (p < end) {
        const char* q = static_cast<const char*>(std::memchr(p, '"', static_cast<size_t>(end - p)));
        if (!q) return false;
        size_t slashes = 0;
        for (const char* b = q; b > p && b[-1] == '\\'; --b) ++slashes;
        p = q + 1;
        if (slashes % 2 == 0) break;
      }
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

std::string parse_error_text(const std::exception& e) {
  std::string m = e.what();
  if (auto p = m.find("] "); m.rfind("[json.exception", 0) == 0 && p != std::string::npos) m = m.substr(p + 2);
  return m;
}

Json parse_or_discarded(std::string_view text) {
  if (nested_too_deep(text)) return Json(Json::value_t::discarded);
  return Json::parse(text.begin(), text.end(), nullptr, false);
}

std::expected<Json, std::string> parse_limited(std::string_view text) {
  if (nested_too_deep(text)) return std::unexpected(std::string(kTooDeepMessage));
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const std::exception& e) {
    return std::unexpected(parse_error_text(e));
  }
}

IpcArgsParse parse_ipc_args(std::string_view text, int base) {
  IpcArgsParse out;
  if (!nested_too_deep(text, kMaxJsonDepth + static_cast<size_t>(base))) {
    out.value = Json::parse(text.begin(), text.end(), nullptr, false);
    return out;
  }
  // The rare deep case: parse again, dropping every container below the
  // limit as it starts (so nothing deep is ever built) and remembering the
  // argument key it sat under.
  std::string current_key;
  const int limit = static_cast<int>(kMaxJsonDepth) + base;
  Json::parser_callback_t cb = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::key && depth == base + 1 && parsed.is_string()) {
      current_key = parsed.get<std::string>();
    } else if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
               depth >= limit) {
      if (!out.too_deep) out.too_deep_key = current_key;
      out.too_deep = true;
      return false;
    }
    return true;
  };
  out.value = Json::parse(text.begin(), text.end(), cb, false);
  if (!out.too_deep) {
    // Brackets that only looked deep (text that is no JSON).
    out.value = Json(Json::value_t::discarded);
  }
  return out;
}

}  // namespace zv
