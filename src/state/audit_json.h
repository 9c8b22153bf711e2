#pragma once
// The audit vault's records as the interface and the chain file read them:
// an entry, a seal's answer, and a seal request from an IPC value.
#include <cstddef>

#include "base/json.h"
#include "base/result.h"
#include "state/audit_entry.h"

namespace zv::state::audit_vault {

// Serialises one chain line (13 keys, compact) and one seal result (12 keys).
Json entry_to_json(const AuditEntry& e);
Json result_to_json(const AuditSealResult& r);

// A text a caller fills in a seal's place of a hash, or its risk tier: a
// hash is 64 characters, and a caller's own text is short.
inline constexpr std::size_t kMaxSealTextBytes = 128;

// Reads a request record (map or array form) from an IPC value; the error is
// the reader's description, or check_request's.
Result<AuditSealRequest> request_from_json(const Json& j);

// What a caller may seal: an event type and a profile id by their rules
// (base/ids.h), the other texts at most kMaxSealTextBytes ("payloadHash of
// {n} bytes, longer than 128"). An empty text is sealed as it is.
Status check_request(const AuditSealRequest& r);

}  // namespace zv::state::audit_vault
