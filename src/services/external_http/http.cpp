#include "services/external_http/http.h"

#include "base/json_members.h"

namespace zv::services::external_http {

namespace {

constexpr std::string_view kNulReplacement{"\xEF\xBF\xBD", 3};

void neutralise_nuls(std::string& text) {
  if (text.find('\0') == std::string::npos) return;
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\0') out += kNulReplacement;
    else out.push_back(c);
  }
  text = std::move(out);
}

// The body's nesting was bounded where it was read (the page's arguments,
// the adapters' own records), so walking it by recursion stays shallow.
void neutralise_nuls(Json& value) {
  if (value.is_string()) {
    neutralise_nuls(value.get_ref<std::string&>());
  } else if (value.is_array()) {
    for (auto& item : value) neutralise_nuls(item);
  } else if (value.is_object()) {
    bool keys = false;
    for (auto& [key, item] : value.items()) {
      neutralise_nuls(item);
      keys = keys || key.find('\0') != std::string::npos;
    }
    if (!keys) return;
    // Only a caller's tool schema has keys of its own; of two that differ
    // only by a NUL and a U+FFFD, the later stands.
    jsonmembers::MapBuilder renamed;
    for (auto& [key, item] : value.items()) {
      std::string name = key;
      neutralise_nuls(name);
      renamed[std::move(name)] = std::move(item);
    }
    value = std::move(renamed).take();
  }
}

}  // namespace

std::string outgoing_body(Json body) {
  neutralise_nuls(body);
  return dump_sorted_compact(body);
}

PostOutcome http_post(const std::string& url, const std::vector<std::string>& header_lines, const std::string& body,
                      const HttpLimits& limits, const std::function<bool(const HttpHead&)>& on_head,
                      const std::function<bool(std::string_view)>& on_data, CancelSignal* stop,
                      std::function<bool()> before_send) {
  http::HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers = header_lines;
  request.body = body;
  request.connect_timeout_ms = limits.connect_timeout_ms;
  request.stall_timeout_s = limits.stall_timeout_s;
  request.stall_min_bytes = limits.stall_min_bytes;
  request.head_timeout_ms = limits.head_timeout_ms;
  request.total_timeout_ms = limits.total_timeout_ms;
  request.before_send = std::move(before_send);
  auto outcome = http::http_exchange(request, stop, on_head, on_data);
  PostOutcome out;
  out.got_head = outcome.got_head;
  out.stopped = outcome.fault == http::HttpFault::Cancelled;
  out.sent = outcome.request_sent;
  out.timed_out = outcome.fault == http::HttpFault::Timeout && outcome.request_sent;
  if (!outcome.ok()) out.error = outcome.error;
  return out;
}

}  // namespace zv::services::external_http
