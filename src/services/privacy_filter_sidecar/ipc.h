#pragma once
// The sidecar's wire protocol: one loopback TCP connection per request, each
// message a 4-byte big-endian length and a JSON object tagged by "type".
#include <chrono>
#include <cstdint>

#include "lib/json.h"
#include "lib/result.h"

namespace zv::services::privacy_filter_sidecar::ipc {

// Sends one request and reads one reply, the whole exchange under `timeout`
// ("timeout after ..." when it expires).
Result<Json> send_request_raw(uint16_t port, const Json& request, std::chrono::milliseconds timeout);

}  // namespace zv::services::privacy_filter_sidecar::ipc
