/*
 * Fills an application's managed state with the registries that its commands and services share.
 */
#include "app/registries.h"

#include "commands/ai_runtime/hf_pull/cancel.h"
#include "commands/ai_runtime/pull/registry.h"
#include "commands/inference/types.h"
#include "services/ai_runtime/last_seen.h"
#include "services/ai_runtime/watch.h"
#include "services/privacy_filter/conversation.h"
#include "services/privacy_filter/map_keys.h"
#include "services/privacy_filter_sidecar/registry.h"
#include "services/turn_stop/registry.h"
#include "state/audit_vault.h"

namespace zv {

// Both the headless handle's constructor and the window program's start call this, so a registry
// added here reaches both; the window program adds its export grants separately. Every call makes
// new objects, so two handles in one process share none of them. Exceptions pass to the caller,
// and the window program ends on one.
void register_registries(ManagedState& state) {
  state.manage(std::make_shared<commands::inference::AbortRegistry>());
  state.manage(std::make_shared<commands::ai_runtime::pull::PullCancelRegistry>());
  state.manage(std::make_shared<commands::ai_runtime::hf_pull::HfPullCancelRegistry>());
  state.manage(std::make_shared<services::privacy_filter_sidecar::SidecarRegistry>());
  state.manage(std::make_shared<services::turn_stop::TurnStopRegistry>());
  state.manage(std::make_shared<services::privacy_filter::ConversationStore>());
  state.manage(std::make_shared<services::privacy_filter::MapKeys>());
  state.manage(std::make_shared<services::ai_runtime::RuntimeWatch>());
  state.manage(std::make_shared<services::ai_runtime::LoadedModelsSeen>());
  state.manage(std::make_shared<zv::state::audit_vault::SealGate>());
}

}  // namespace zv
