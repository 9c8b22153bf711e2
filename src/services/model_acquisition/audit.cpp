#include "services/model_acquisition/audit.h"

#include <chrono>

#include "state/audit_vault.h"

namespace zv::services::model_acquisition {

namespace {

Result<state::audit_vault::AuditSealResult> seal_event(AppHandle& app, std::string_view kind, std::string payload,
                                                       std::string_view risk_tier, bool approved) {
  state::audit_vault::AuditSealRequest request;
  request.event_type = "audit.ai_runtime." + std::string(kind);
  request.payload_hash = std::move(payload);
  request.risk_tier = std::string(risk_tier);
  request.approved = approved;
  return state::audit_vault::seal(app, std::move(request));
}

}  // namespace

void seal_runtime_event(AppHandle& app, std::string_view kind, std::string payload, std::string_view risk_tier,
                        bool approved) {
  (void)seal_event(app, kind, std::move(payload), risk_tier, approved);
}

std::expected<void, CodedError> seal_runtime_event_ahead(AppHandle& app, std::string_view kind, std::string payload,
                                                         std::string_view risk_tier) {
  auto sealed = seal_event(app, kind, std::move(payload), risk_tier, true);
  if (!sealed) return std::unexpected(coded(kAuditSealFailed, sealed.error()));
  return {};
}

std::string payload_text(const Json& payload) { return dump_sorted_compact(payload); }

uint64_t now_ms() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

}  // namespace zv::services::model_acquisition
