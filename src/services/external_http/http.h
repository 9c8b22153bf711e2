#pragma once
// One HTTP POST to a provider, its body handed over chunk by chunk as it
// arrives. TLS verification stays on, redirects are never followed (the key
// would travel to the other host), and the limits below keep a dead or
// trickling peer from holding a turn forever.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/http_exchange.h"
#include "base/json.h"

namespace zv::services::external_http {

using HttpHead = http::HttpHead;

// The defaults fit a streamed answer: it may run as long as it goes on
// arriving, so it has no overall limit, but its head must come in time and it
// must keep making progress.
struct HttpLimits {
  long connect_timeout_ms = 15000;
  // The exchange fails when fewer than `stall_min_bytes` arrive within this
  // many seconds: a model may think in silence for minutes before it writes,
  // and a peer that trickles a byte now and then is no livelier than a silent
  // one.
  long stall_timeout_s = 300;
  // Connecting, TLS, sending the request and the provider's head together.
  long head_timeout_ms = 120000;
  long stall_min_bytes = 1024;
  // The whole exchange; 0 = none (a stream).
  long total_timeout_ms = 0;
};

struct PostOutcome {
  bool got_head = false;  // false: the request could not be sent or no answer came
  bool stopped = false;   // the caller's stop signal ended the exchange
  bool sent = false;      // the request was written to the connection
  // The request was written and its answer, or the rest of it, did not come in time.
  bool timed_out = false;
  std::string error;      // the client's text when the exchange failed
  bool ok() const { return error.empty(); }
};

// The text of a request body as it leaves for a provider: every NUL in its
// strings (keys too) is written as U+FFFD, the mark of a character that
// could not be kept, whatever the privacy filter's setting. A NUL has no
// place in what a model reads, and one that left would reach the provider
// raw where the filter, had it run, would have neutralised it; every chat
// and search request is written here, so none leaves without this.
std::string outgoing_body(Json body);

// `on_head` sees the final status and headers once; `on_data` each body chunk.
// Either returning false ends the exchange early, which is no failure. A set
// `stop` ends it at once, even while the peer sends nothing. `before_send`,
// when given, is asked right before the request is written: false keeps it
// unsent, ended as a stop.
PostOutcome http_post(const std::string& url, const std::vector<std::string>& header_lines, const std::string& body,
                      const HttpLimits& limits, const std::function<bool(const HttpHead&)>& on_head,
                      const std::function<bool(std::string_view)>& on_data, CancelSignal* stop = nullptr,
                      std::function<bool()> before_send = {});

}  // namespace zv::services::external_http
