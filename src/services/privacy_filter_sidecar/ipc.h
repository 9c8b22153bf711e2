#pragma once
// The sidecar's wire protocol: one loopback TCP connection per request, each
// message a 4-byte big-endian length and a JSON object tagged by "type".
#include <chrono>
#include <cstdint>

#include "base/json.h"
#include "base/result.h"
#include "services/privacy_filter_sidecar/types.h"

namespace zv::services::privacy_filter_sidecar::ipc {

// Largest reply body accepted; the reply buffer is allocated at the
// announced length, so this also bounds the memory of one reply.
inline constexpr uint32_t kMaxReplyBytes = 16u * 1024u * 1024u;

// Sends one request and reads one reply (a JSON object), the whole exchange
// under `timeout` ("timeout after ..." when it expires). Errors: "connect: ",
// "serialize: ", "write len: ", "write body: ", "read len: ",
// "response too large: N bytes", "read body: ", "deserialize: ". A
// "shutdown" request reads nothing and answers a fixed health reply.
Result<Json> send_request_raw(uint16_t port, const Json& request, std::chrono::milliseconds timeout);

// The same exchange, with the reply read as a SidecarResponse.
Result<SidecarResponse> send_request(uint16_t port, const SidecarRequest& request, std::chrono::milliseconds timeout);

// "120s", "600s", "500ms".
std::string duration_text(std::chrono::milliseconds d);

}  // namespace zv::services::privacy_filter_sidecar::ipc
