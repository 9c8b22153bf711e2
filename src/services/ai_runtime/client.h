#pragma once
// The loopback HTTP/1.1 client of the local model runtime: one blocking TCP
// connection per call, the caller's complete request text out, the body of a
// 200 reply back. No reuse, no redirects, no TLS, no proxy.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace zv::services::ai_runtime {

inline constexpr const char* kRuntimeAddress = "127.0.0.1";
inline constexpr uint16_t kRuntimePort = 11434;
inline constexpr const char* kRuntimeBaseUrl = "http://127.0.0.1:11434";

inline constexpr uint32_t kConnectTimeoutMs = 650;
inline constexpr uint32_t kListReadTimeoutMs = 1200;
inline constexpr uint32_t kUnloadReadTimeoutMs = 5000;
inline constexpr uint32_t kSyncReadTimeoutMs = 120000;
inline constexpr size_t kReadChunk = 8192;
inline constexpr size_t kReplyCap = 1048576;

enum class RuntimeProbeError { ConnectionRefused, Timeout, InvalidHttp, Io };

// The case name, as embedded in user-facing messages ("Timeout").
std::string_view probe_error_name(RuntimeProbeError e);

template <class T>
using ProbeResult = std::expected<T, RuntimeProbeError>;

// Where the socket connects. The product always uses the default; unit tests
// point it at a fake on an ephemeral port. The request text (and its Host
// header) does not change with it.
struct Endpoint {
  uint16_t port = kRuntimePort;
};

// The GET request for `path` in its one fixed form.
std::string build_get_request(std::string_view path);
// The POST request to /api/generate carrying `body`.
std::string build_generate_post(std::string_view body);

// One exchange: writes `request` unchanged, reads until the peer closes and
// returns the body of a 200 reply.
ProbeResult<std::string> request_localhost_raw_with_timeout(std::string_view request, uint32_t read_timeout_ms,
                                                            const Endpoint& endpoint = {});

// POSTs `body` to /api/generate.
ProbeResult<std::string> request_localhost_with_body(std::string_view body, uint32_t read_timeout_ms,
                                                     const Endpoint& endpoint = {});

// Undoes chunked transfer encoding.
ProbeResult<std::string> decode_chunked_body(std::string_view body);

// Splits a raw reply into its body per the client's rules (status check,
// chunked decoding, UTF-8). Exposed for tests.
ProbeResult<std::string> parse_reply(std::string_view reply);

}  // namespace zv::services::ai_runtime
