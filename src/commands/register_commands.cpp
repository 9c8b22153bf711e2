/*
 * Binds the whole command set by passing one Dispatcher through the areas' registration functions
 * in turn. Nothing is kept here: the reference is only lent to each call. An area left out of the
 * list compiles all the same, but its commands stay unbound.
 */
#include "commands/register.h"
#include "commands/dispatcher.h"

namespace zv {

void register_all_commands(Dispatcher& d) {
  commands::register_shell_commands(d);
  commands::register_lifecycle_commands(d);
  commands::register_vault_commands(d);
  commands::register_vault_export_commands(d);
  commands::register_interaction_log_commands(d);
  commands::register_state_commands(d);
  commands::register_inference_commands(d);
  commands::register_ai_runtime_commands(d);
  commands::register_model_acquisition_commands(d);
  commands::register_privacy_filter_commands(d);
  commands::register_provider_keys_commands(d);
  commands::register_provider_defaults_commands(d);
  commands::register_external_http_commands(d);
  commands::register_sessions_commands(d);
  commands::register_personas_commands(d);
  commands::register_legal_commands(d);
  commands::register_rag_commands(d);
}

}  // namespace zv
