#include "services/external_http/http.h"

namespace zv::services::external_http {

PostOutcome http_post(const std::string& url, const std::vector<std::string>& header_lines, const std::string& body,
                      const HttpLimits& limits, const std::function<bool(const HttpHead&)>& on_head,
                      const std::function<bool(std::string_view)>& on_data, CancelSignal* stop) {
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
