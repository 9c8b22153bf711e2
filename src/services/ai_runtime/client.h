#pragma once
// The loopback HTTP/1.1 client of the local model runtime: one TCP
// connection per call, the caller's complete request text out, the body of a
// 200 reply back. No reuse, no redirects, no TLS, no proxy. Every call ends
// by its own deadline, whatever the runtime does: a runtime that answers a
// byte at a time holds a call no longer than one that answers nothing.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/cancel_signal.h"

namespace zv::services::ai_runtime {

inline constexpr const char* kRuntimeAddress = "127.0.0.1";
inline constexpr uint16_t kRuntimePort = 11434;
inline constexpr const char* kRuntimeBaseUrl = "http://127.0.0.1:11434";

inline constexpr uint32_t kConnectTimeoutMs = 650;
inline constexpr size_t kReadChunk = 8192;
inline constexpr size_t kReplyCap = 1048576;

enum class RuntimeProbeError { ConnectionRefused, Timeout, InvalidHttp, Io };

// The case name, as embedded in user-facing messages ("Timeout").
std::string_view probe_error_name(RuntimeProbeError e);

template <class T>
using ProbeResult = std::expected<T, RuntimeProbeError>;

// How long one exchange may take.
struct ExchangeLimits {
  uint32_t read_timeout_ms = 0;  // the longest wait for the next bytes
  uint32_t total_ms = 0;         // the whole exchange, from the connect to the last byte
};

// How long each kind of call may take.
struct CallLimits {
  // The model lists (/api/tags, /api/ps): answered from memory.
  ExchangeLimits list{1200, 2500};
  // One model's unload.
  ExchangeLimits unload{5000, 5000};
  // Loading a model and keeping it resident: a large model read from a slow
  // disk takes a while.
  ExchangeLimits sync{120000, 120000};
  // The unload at shutdown as a whole, its listing included: the window
  // waits for it before it closes.
  uint32_t unload_all_ms = 6000;
};

// Where the socket connects and how long each kind of call may take. The
// product always uses the defaults; unit tests point it at a fake on an
// ephemeral port and shorten the limits. The request text (and its Host
// header) does not change with it.
struct Endpoint {
  uint16_t port = kRuntimePort;
  CallLimits limits = {};
};

// The GET request for `path` in its one fixed form.
std::string build_get_request(std::string_view path);
// The POST request to /api/generate carrying `body`.
std::string build_generate_post(std::string_view body);

// One exchange: writes `request` unchanged, reads until the peer closes and
// returns the body of a 200 reply. Past `limits.total_ms` from its start, or
// once `stop` is set (which wakes it at once), it ends as Timeout: its time
// is up either way.
ProbeResult<std::string> request_localhost_raw_with_timeout(std::string_view request, ExchangeLimits limits,
                                                            const Endpoint& endpoint = {},
                                                            CancelSignal* stop = nullptr);

// POSTs `body` to /api/generate.
ProbeResult<std::string> request_localhost_with_body(std::string_view body, ExchangeLimits limits,
                                                     const Endpoint& endpoint = {});

// Undoes chunked transfer encoding.
ProbeResult<std::string> decode_chunked_body(std::string_view body);

// Splits a raw reply into its body per the client's rules (status check,
// chunked decoding, UTF-8). Exposed for tests.
ProbeResult<std::string> parse_reply(std::string_view reply);

}  // namespace zv::services::ai_runtime
