#pragma once
// One HTTP POST to a provider, its body handed over chunk by chunk as it
// arrives. TLS verification stays on, redirects are never followed (the key
// would travel to the other host), and a connect time-out and a stall
// time-out keep a dead peer from holding a turn forever.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/http_exchange.h"

namespace zv::services::external_http {

using HttpHead = http::HttpHead;

struct HttpLimits {
  long connect_timeout_ms = 15000;
  // The exchange fails when the peer sends nothing for this many seconds.
  long stall_timeout_s = 300;
};

struct PostOutcome {
  bool got_head = false;  // false: the request could not be sent or no answer came
  bool stopped = false;   // the caller's stop signal ended the exchange
  bool sent = false;      // the request was written to the connection
  std::string error;      // the client's text when the exchange failed
  bool ok() const { return error.empty(); }
};

// `on_head` sees the final status and headers once; `on_data` each body chunk.
// Either returning false ends the exchange early, which is no failure. A set
// `stop` ends it at once, even while the peer sends nothing.
PostOutcome http_post(const std::string& url, const std::vector<std::string>& header_lines, const std::string& body,
                      const HttpLimits& limits, const std::function<bool(const HttpHead&)>& on_head,
                      const std::function<bool(std::string_view)>& on_data, CancelSignal* stop = nullptr);

}  // namespace zv::services::external_http
