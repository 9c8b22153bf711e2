#pragma once
// One HTTP exchange on libcurl: the head and each body chunk handed over as
// they arrive, a stop request honoured at once (the wait on the network is
// woken, never polled out), and failures told apart as callers need them: no
// connection, time-out, cancelled, anything else. TLS verification stays on.
// Redirects are not followed unless a request asks for it; a request that
// carries credentials never does (the next hop may be another host), and
// callers that must decide where credentials may go follow them themselves.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/cancel_signal.h"

namespace zv::http {

struct HttpHead {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  // First header of that name (case-insensitive), value without surrounding
  // blanks.
  std::optional<std::string> header(std::string_view name) const;
  // The announced body size, when the head gives a well-formed one.
  std::optional<std::uint64_t> content_length() const;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;
  std::optional<std::string> body;
  // Without `body`, the body is these pieces one after another, kept valid by
  // `body_owner`: a large body made of parts is never joined into one copy.
  std::vector<std::string_view> body_pieces;
  std::shared_ptr<const void> body_owner;
  bool head_only = false;         // HEAD: no body is read
  long total_timeout_ms = 0;      // whole exchange; 0 = none
  long connect_timeout_ms = 0;    // 0 = libcurl's default
  // The final head must have arrived this long after the start (connecting,
  // TLS, sending the request and the peer's wait included); 0 = none. For a
  // stream, which has no overall limit.
  long head_timeout_ms = 0;
  // Fail when fewer than `stall_min_bytes` arrive within this many seconds
  // (head and body bytes alike); 0 = none. With a floor above one byte, a peer
  // that trickles a byte now and then makes no more progress than a silent one.
  long stall_timeout_s = 0;
  long stall_min_bytes = 1;
  bool direct = false;            // never through a proxy (loopback peers)
  long buffer_size = 0;           // receive buffer; 0 = libcurl's default
  bool https_only = false;        // no plain http, neither asked for nor redirected to
  // Redirects followed at the most; 0 = none, a 3xx is then the answer. More
  // hops than this fail the exchange. Never for a request with credentials.
  long max_redirects = 0;
  // Called from the transfer's own thread now and then (at least about once
  // a second, also while the peer is silent); empty = none.
  std::function<void()> on_tick;
  // Polled at least once a second while the exchange runs; true ends it as
  // HttpFault::Cancelled (for callers whose stop is a flag, not a signal).
  std::function<bool()> stop_when;
  // Asked once the connection stands, right before the request is written;
  // false keeps it from the peer, ending the exchange as a stop does. For a
  // caller that records the request as gone the moment it goes.
  std::function<bool()> before_send;
};

enum class HttpFault { None, Init, Connect, Timeout, Cancelled, Other };

// The most of an answer's head read (its status and header lines, interim
// heads included); a longer one ends the exchange as HttpFault::Other, named.
inline constexpr long kHttpHeadLimitBytes = 256 * 1024;

struct HttpOutcome {
  HttpFault fault = HttpFault::None;
  std::string error;      // the client's text when the exchange failed
  bool got_head = false;  // an answer's head arrived
  bool stopped = false;   // a callback ended the exchange early (no failure)
  // The connection stood and the request was handed to it: from here on the
  // peer may have it. A stop asked before that moment keeps it unsent.
  bool request_sent = false;
  bool ok() const { return fault == HttpFault::None; }
};

// `on_head` sees the final head once; `on_data` every body chunk. Either
// returning false ends the exchange early. A set `cancel` (checked before
// each chunk is handed over, and once more right before the request is
// written) ends it with HttpFault::Cancelled.
HttpOutcome http_exchange(const HttpRequest& request, CancelSignal* cancel,
                          const std::function<bool(const HttpHead&)>& on_head,
                          const std::function<bool(std::string_view)>& on_data);

// Exchanges one after another over kept-alive connections: the next request
// to a host that answered before goes out on the same connection, so a run of
// small requests costs no handshake each. One thread at a time.
class HttpSession {
 public:
  HttpSession();
  ~HttpSession();
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  // As http_exchange, on this session's connections.
  HttpOutcome exchange(const HttpRequest& request, CancelSignal* cancel,
                       const std::function<bool(const HttpHead&)>& on_head,
                       const std::function<bool(std::string_view)>& on_data);

 private:
  struct Handles;
  std::unique_ptr<Handles> handles_;
};

// "404 Not Found": the status with its standard reason phrase, when it has one.
std::string status_text(long status);

}  // namespace zv::http
