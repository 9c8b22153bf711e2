/*
 * Declares one entry point per command area, each taking the shared Dispatcher by reference and
 * adding that area's commands to it. Dispatcher is only forward-declared, so a source that binds
 * commands on it must include commands/dispatcher.h itself. A new area needs a declaration here
 * and a call in register_all_commands.
 */
#pragma once
// Each area binds its own commands; register_all_commands calls them all.
namespace zv {
class Dispatcher;
namespace commands {
void register_shell_commands(Dispatcher& d);
void register_lifecycle_commands(Dispatcher& d);
void register_vault_commands(Dispatcher& d);
void register_vault_export_commands(Dispatcher& d);
void register_interaction_log_commands(Dispatcher& d);
void register_state_commands(Dispatcher& d);
void register_inference_commands(Dispatcher& d);
void register_ai_runtime_commands(Dispatcher& d);
void register_model_acquisition_commands(Dispatcher& d);
void register_privacy_filter_commands(Dispatcher& d);
void register_provider_keys_commands(Dispatcher& d);
void register_provider_defaults_commands(Dispatcher& d);
void register_external_http_commands(Dispatcher& d);
void register_sessions_commands(Dispatcher& d);
void register_personas_commands(Dispatcher& d);
void register_legal_commands(Dispatcher& d);
void register_rag_commands(Dispatcher& d);
}  // namespace commands
}  // namespace zv
