/*
 * Holds the table of command names, each with its kind, synchronous or asynchronous, and hands it
 * out as a read-only span. The table is constant data with static storage, so nothing has to run
 * before the first call and the span stays valid for the life of the program. It carries no
 * handlers; those are bound to names elsewhere, as register_vault_commands does.
 */
#include "lib/dispatcher.h"

namespace zv {

namespace {
// One-letter forms keep a table row to a name and a letter. They are visible only inside this
// unnamed namespace.
constexpr CommandKind S = CommandKind::Sync;
constexpr CommandKind A = CommandKind::Async;

// Rows are grouped by area and sorted by name within a group, but the table as a whole is not
// sorted: audit_vault_read_tail follows run_self_healing. A binary search over it would therefore
// miss names. Neither the group nor the kind can be told from a name's prefix: ai_runtime_ names
// stand in two groups, and ai_runtime_pull_cancel is synchronous while ai_runtime_hf_pull_cancel
// is asynchronous. The compiler does not notice a name entered twice, so look for it before adding
// a row.
constexpr CommandName kCommands[] = {
    // Application shell and command bridge
    {"app_shutdown_safely", A},
    {"get_shell_status", S},
    {"get_system_vitals", S},
    {"open_url_in_browser", S},
    {"run_self_healing", S},
    // Audit vault and interaction log
    {"audit_vault_read_tail", S},
    {"export_audit_vault_batch_pdf", A},
    {"export_vault_zip", A},
    {"interaction_log_append", S},
    {"interaction_log_delete_session", S},
    {"interaction_log_export_session", S},
    {"interaction_log_read_session", S},
    {"interaction_log_read_tail", S},
    {"reveal_audit_vault_dir", S},
    {"seal_audit_event", S},
    {"vault_list_audit_dates", S},
    {"vault_list_interaction_dates", S},
    {"vault_read_audit_tail_for_date", S},
    {"vault_read_interaction_tail_for_date", S},
    {"vault_read_meta_for_date", S},
    {"verify_audit_vault", S},
    // Persisted state, consent and local profile
    {"create_local_profile", S},
    {"load_reze_zadado_state", S},
    {"save_reze_zadado_state", S},
    {"verify_local_profile", S},
    // Local model runtime and inference streaming
    {"abort_inference_stream", A},
    {"ai_runtime_get_free_space", S},
    {"ai_runtime_get_storage_path", S},
    {"ai_runtime_open_external_url", S},
    {"detect_local_ai_runtime", S},
    {"start_inference_stream", A},
    {"sync_local_ai_model", S},
    {"verify_local_model_loaded", S},
    // Privacy filter and its sidecar
    {"privacy_filter_delete_sidecar_cache", S},
    {"privacy_filter_injection_check", A},
    {"privacy_filter_reverse_substitute", A},
    {"privacy_filter_scrub", A},
    {"privacy_filter_seal_event", S},
    {"privacy_filter_sidecar_cache_status", S},
    {"privacy_filter_sidecar_status", S},
    {"privacy_filter_warmup_injection_guard", A},
    // Provider keys, defaults and secret store
    {"provider_defaults_read", S},
    {"provider_defaults_set_global", S},
    {"provider_defaults_set_per_provider", S},
    {"provider_key_active_set", S},
    {"provider_key_get_active_secret", S},
    {"provider_key_list_status", S},
    {"provider_key_prune_orphans", S},
    {"provider_key_remove", S},
    {"provider_key_set", S},
    {"provider_key_validate", A},
    // External chat and web-search providers
    {"external_chat_start", A},
    {"external_search", A},
    // Sessions, personas and document export
    {"export_audit_vault_pdf", A},
    {"get_legal_asset_url", S},
    {"personas_create", S},
    {"personas_delete", S},
    {"personas_init_dir", S},
    {"personas_list", S},
    {"personas_overrides_read", S},
    {"personas_overrides_write", S},
    {"personas_reveal_in_explorer", S},
    {"personas_update", S},
    {"sessions_append", S},
    {"sessions_archive", S},
    {"sessions_create_meta", S},
    {"sessions_delete", S},
    {"sessions_export_jsonl", S},
    {"sessions_export_pdf", S},
    {"sessions_export_to_path", S},
    {"sessions_export_txt", S},
    {"sessions_init_dir", S},
    {"sessions_list_active", S},
    {"sessions_list_archive", S},
    {"sessions_load", S},
    {"sessions_restore_from_archive", S},
    {"sessions_update_meta", S},
    // Retrieval corpora
    {"rag_create_corpus", S},
    {"rag_delete_corpus", S},
    {"rag_init_dir", S},
    {"rag_list_corpora", S},
    {"rag_query", A},
    {"rag_reindex", A},
    {"rag_reveal_in_explorer", S},
    {"rag_scan_docs", S},
    {"rag_update_meta", S},
    // Model acquisition and removal
    {"ai_runtime_delete_model", A},
    {"ai_runtime_hf_cache_scan", A},
    {"ai_runtime_hf_delete_model", A},
    {"ai_runtime_hf_pull_cancel", A},
    {"ai_runtime_hf_pull_model", A},
    {"ai_runtime_pull_cancel", S},
    {"ai_runtime_pull_model", A},
};
}  // namespace

// The span takes its length from the array, so a new row needs no count changed here.
std::span<const CommandName> command_names() { return kCommands; }

}  // namespace zv
