#pragma once
// The audit vault's records as the interface and the chain file read them:
// an entry, a seal's answer, a seal request from an IPC value, and a seal
// whose payload is handed whole and kept readable.
#include <cstddef>

#include "base/app_handle.h"
#include "base/fs_util.h"
#include "base/json.h"
#include "base/result.h"
#include "state/audit_entry.h"

namespace zv::state::audit_vault {

// Serialises one chain line (13 keys, compact) and one seal result (12 keys).
Json entry_to_json(const AuditEntry& e);
Json result_to_json(const AuditSealResult& r);

// A text a caller fills in a seal's place of a hash, or its risk tier: a
// hash is 64 characters, but a caller may keep a short readable record there
// instead (the consent's choices, a runtime's answer, a model's name).
inline constexpr std::size_t kMaxSealTextBytes = 4096;

// The longest line a seal may make. The page's texts come to about 123 KiB at
// their longest (an event type and five texts of kMaxSealTextBytes, each byte
// written as a six-byte escape at worst); the longest the core writes itself
// is the local runtime's report, its two model lists read from at most 1 MiB
// each and written out at most ten times as long. A seal past it is refused
// before it is written, so a longer line is no seal, and the chain's readers
// refuse it without reading it to its end.
inline constexpr std::size_t kMaxSealLineBytes = 32u << 20;
inline constexpr fsx::LineBound kSealLine{kMaxSealLineBytes, "an audit seal"};

// Reads a request record (map or array form) from an IPC value; the error is
// the reader's description, or check_request's.
Result<AuditSealRequest> request_from_json(const Json& j);

// What a caller may seal: an event type and a profile id by their rules
// (base/ids.h), the other texts at most kMaxSealTextBytes ("payloadHash of
// {n} bytes, longer than 128"). An empty text is sealed as it is.
Status check_request(const AuditSealRequest& r);

// The most a readable payload may take, written compact, once its texts
// are quoted.
inline constexpr std::size_t kMaxReadablePayloadBytes = 4096;

// A readable payload as it is hashed and kept beside the chain: every text
// in it quoted through the one rule, written compact with its keys sorted.
std::string readable_payload_text(Json payload);

// Seals with the hash of `payload`, every text in it quoted through the one
// rule first, and keeps that payload readable beside the chain as the seal's
// meta line. A meta line that cannot be written is reported on standard
// error: the seal stands, and sealing again would record the event twice.
Result<AuditSealResult> seal_readable(AppHandle& app, AuditSealRequest request, Json payload);

// The request's readable payload (its "payload", an object), or none. The
// seal's payload hash is then that payload's, so a request may not carry both.
Result<std::optional<Json>> readable_payload_from_json(const Json& j);

}  // namespace zv::state::audit_vault
