/*
 * Turns events of model pulls, downloads and deletes into the audit vault's seal requests. A lone
 * event is sealed in one call. A longer step is a run under a caller's key: its start is sealed
 * first and can fail, and its end is sealed later under the same key. With the start goes a
 * callback from which the vault can get an end if the shutdown comes first.
 */
#include "services/model_acquisition/audit.h"

#include <chrono>

#include "state/audit_vault.h"

namespace zv::services::model_acquisition {

namespace {

state::audit_vault::AuditSealRequest request_of(RuntimeEvent e) {
  state::audit_vault::AuditSealRequest request;
  request.event_type = "audit.ai_runtime." + e.kind;
  request.payload_hash = std::move(e.payload);
  request.risk_tier = std::move(e.risk_tier);
  request.approved = e.approved;
  return request;
}

}  // namespace

void seal_runtime_event(AppHandle& app, std::string_view kind, std::string payload, std::string_view risk_tier,
                        bool approved) {
  (void)state::audit_vault::seal(app,
                                 request_of({std::string(kind), std::move(payload), std::string(risk_tier), approved}));
}

std::expected<void, CodedError> seal_run_start_ahead(AppHandle& app, const std::string& key, RuntimeEvent start,
                                                     std::function<StoppedAtShutdown()> at_shutdown) {
  // The caller's callback runs only when the vault calls this one, so the payload describes the
  // step as it stands then, not as it was at the start.
  auto end_at_shutdown = [end = std::move(at_shutdown)]() -> state::audit_vault::RunEnd {
    StoppedAtShutdown stopped = end();
    // The seal's payload hash is the readable payload's.
    return {request_of({std::move(stopped.kind), {}, std::move(stopped.risk_tier), stopped.approved}),
            std::move(stopped.payload)};
  };
  // Unlike the other two seals, this one's failure reaches the caller, who must not begin the step
  // after it.
  auto sealed = state::audit_vault::seal_run_start(app, key, request_of(std::move(start)), std::move(end_at_shutdown));
  if (!sealed) return std::unexpected(coded(kAuditSealFailed, sealed.error()));
  return {};
}

void seal_run_end(AppHandle& app, const std::string& key, RuntimeEvent end) {
  (void)state::audit_vault::seal_run_end(app, key, request_of(std::move(end)));
}

std::string payload_text(const Json& payload) { return dump_sorted_compact(payload); }

uint64_t now_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 counts negative, which the unsigned cast would turn into a huge time.
  if (since.count() < 0) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

}  // namespace zv::services::model_acquisition
