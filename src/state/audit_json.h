#pragma once
// The audit vault's records as the interface and the chain file read them:
// an entry, a seal's answer, and a seal request from an IPC value.
#include "base/json.h"
#include "base/result.h"
#include "state/audit_entry.h"

namespace zv::state::audit_vault {

// Serialises one chain line (13 keys, compact) and one seal result (12 keys).
Json entry_to_json(const AuditEntry& e);
Json result_to_json(const AuditSealResult& r);

// Reads a request record (map or array form) from an IPC value; the error is
// the reader's description.
Result<AuditSealRequest> request_from_json(const Json& j);

}  // namespace zv::state::audit_vault
