#pragma once
// Audit lines made by hand, sealed right, for tests that write a day's file
// themselves (a long day, a torn end, another writer's lines).
#include <string>

#include "state/audit_entry.h"
#include "state/audit_json.h"

namespace zv::testing {

// An entry linked to `previous` whose seal hash is right for its fields.
inline state::audit_vault::AuditEntry line_after(const std::string& previous, const std::string& event) {
  using state::audit_vault::hash_text;
  state::audit_vault::AuditEntry e;
  e.event_type = event;
  e.timestamp_ms = 1741348800000;
  e.device_hash = e.authenticator_hash = e.active_model_hash = e.route_model_hash = e.payload_hash = hash_text("x");
  e.timestamp_hash = hash_text("1741348800000");
  e.previous_hash = previous;
  e.risk_tier = "low";
  e.seal_hash = state::audit_vault::seal_hash_of(e);
  return e;
}

// The entry as the vault writes it, without the line feed.
inline std::string line_of(const state::audit_vault::AuditEntry& e) {
  return dump_compact(state::audit_vault::entry_to_json(e));
}

}  // namespace zv::testing
