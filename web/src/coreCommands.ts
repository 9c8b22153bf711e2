// Every command the core registers, declared once for the page: its name,
// how the core runs it (`sync` on the window's thread, `background` on a
// worker), what it reads and what it answers. The page calls the core only
// through `call`, from the area modules (stores, views, api files), never with
// a name put together at run time, so a search for a name finds every caller.
// tests/commands/page_commands_test.cpp holds this table to the core's own.
import { invoke } from './ipc';
import type { RezeZadadoState } from './stores/appState';

type NoArgs = Record<string, never>;

export interface Command<A, R> {
  kind: 'sync' | 'async';
  // Types only: never set.
  args?: A;
  answer?: R;
}

const sync = <A = NoArgs, R = null>(): Command<A, R> => ({ kind: 'sync' });
const background = <A = NoArgs, R = null>(): Command<A, R> => ({ kind: 'async' });

// The request records several commands wrap their arguments in.
type Request<T> = { request: T };
type ProfileRequest = Request<{ profileId: string }>;
type Stored = { id: string; metaRaw: string };
type Scope = 'active' | 'archive';
type PullRequest = { modelId: string; displayName: string; estimatedSizeBytes: number; licenseAccepted: boolean; licenseFamily: string };
type KeyRef = { profileId: string; providerId: string; keyName: string };
type ModelRef = { modelId: string; displayName: string };
type VaultPage = { limit: number; beforeTimestampMs: number | null };
type SessionsExport = {
  id: string;
  scope: Scope;
  format: 'txt' | 'pdf';
  locale: string;
  exporterName: string;
  sessionTitle: string;
  sessionCreatedMs: number;
  destPath: string;
};

// ---- Records the commands carry (the area modules re-export the ones they speak of) ----

export interface RetrievedChunk {
  chunkId: string;
  docId: string;
  docPath: string;
  text: string;
  distance: number | null;
  charStart: number;
  charEnd: number;
}

export type SearchShape = 'snippets' | 'chunks';

export interface SearchResult {
  title: string;
  url: string;
  sourceHost: string;
  snippet?: string;
}

export interface SearchResponse {
  providerId: string;
  shape: SearchShape;
  results: SearchResult[];
  chunks?: { sourceUrl: string; text: string }[];
  usage?: { creditsConsumed?: number };
  tokenBudgetUsed?: number;
  latencyMs: number;
}

export type ValidationStatus = 'unknown' | 'reachable' | 'auth_failed' | 'unreachable';

export interface KeyEntry {
  profileId: string;
  providerId: string;
  keyName: string;
  createdAtMs: number;
  lastValidatedAtMs: number | null;
  lastValidationStatus: ValidationStatus;
}

export interface DefaultsEntry {
  globalDefault: { chat?: { providerId: string; modelId: string } | null; search?: { providerId: string } | null };
  perProvider: { providerId: string; modelId: string }[];
}

export interface ActiveKey {
  profileId: string;
  providerId: string;
  keyName: string;
}

export type LocalAiRuntimeStatus = 'missing' | 'detected' | 'no_models' | 'unreachable' | 'invalid_response';

export interface RuntimeModel {
  name: string;
  model: string;
  details?: { parameter_size?: string; family?: string | null };
}

export interface LocalAiRuntimeReport {
  provider: string;
  base_url: string;
  status: LocalAiRuntimeStatus;
  models: RuntimeModel[];
  loaded_models: RuntimeModel[];
  message: string;
}

export type RiskTier = 'low' | 'medium' | 'high';

export interface AuditSealRequest {
  eventType: string;
  profileId?: string;
  authenticatorHash?: string;
  activeModelHash?: string;
  routeModelHash?: string;
  payloadHash?: string;
  // Kept readable beside the chain (its texts quoted by the core), its hash
  // taken as the payload hash; never together with `payloadHash`.
  payload?: Record<string, unknown>;
  riskTier?: RiskTier;
  approved?: boolean;
}

export interface AuditSealResult {
  eventType: string;
  timestampMs: number;
  sealHash: string;
  chainPosition: number;
  bytesWritten: number;
  [key: string]: unknown;
}

export interface SelfHealingReport {
  repaired: boolean;
  auditVaultClean: boolean;
  warnings: string[];
  created: string[];
}

export interface ProfileCommandResult {
  state: RezeZadadoState;
  seal: AuditSealResult;
}

export interface SystemVitalsReport {
  source: string;
  provider_key: string;
  provider_status: string;
  supported_readings: string[];
  unsupported_readings: string[];
  install_hint: string | null;
  cpu_percent: number | null;
  memory_total_mb: number | null;
  memory_used_mb: number | null;
  memory_percent: number | null;
  disk_total_gb: number | null;
  disk_free_gb: number | null;
  disk_percent: number | null;
  temperature_c: number | null;
  warnings?: string[];
}

export interface ReindexSummary {
  docsScanned: number;
  docsChanged: number;
  docsRemoved: number;
  chunksAdded: number;
  chunksRemoved: number;
  embedFailures: number;
  durationMs: number;
  fileErrors: { relPath: string; reason: string }[];
  // What the store holds after the run.
  docCount: number;
  chunkCount: number;
}

export interface NewPersona {
  id: string;
  displayName: string;
  icon: string;
  colorAccent: string;
  description: string;
  shortDescriptor: string;
  prompts: { answerer: string; planner: string; revoicer: string };
}

export interface AuditEntry {
  schemaVersion: number;
  eventType: string;
  timestampMs: number;
  deviceHash: string;
  authenticatorHash: string;
  activeModelHash: string;
  routeModelHash: string;
  timestampHash: string;
  payloadHash: string;
  previousHash: string;
  riskTier: string;
  approved: boolean;
  sealHash: string;
}

export interface SessionExportRequest {
  sessionId: string;
  sessionTitle: string;
  sessionCreatedMs: number;
  format: 'txt' | 'pdf';
  locale: string;
  exporterName: string;
  destPath: string;
}

export interface VerifyOutcome {
  kind?: string;
  loaded?: string;
  intended?: string;
  reason?: string;
  // Followed (`watch`), and in each change told: the names of the models the
  // runtime has installed, while it answers.
  models?: string[];
}

export interface SidecarRunState {
  running: boolean;
  pid: number | null;
  port: number | null;
  lastHealthOkMs: number | null;
}

export const COMMANDS = {
  // the shell and the application
  get_shell_status: sync<NoArgs, Record<string, unknown>>(),
  get_system_vitals: sync<NoArgs, SystemVitalsReport>(),
  open_url_in_browser: sync<{ url: string }>(),
  app_shutdown_safely: background<NoArgs, string>(),
  run_self_healing: background<NoArgs, SelfHealingReport>(),
  get_legal_asset_url: sync<{ doc: string }, string>(),
  load_reze_zadado_state: sync<NoArgs, unknown>(),
  save_reze_zadado_state: sync<{ state: unknown }, unknown>(),
  create_local_profile: sync<Request<{ displayName: string; password: string }>, ProfileCommandResult>(),
  verify_local_profile: sync<Request<{ password: string }>, ProfileCommandResult>(),

  // the audit vault and the interaction log
  seal_audit_event: sync<Request<AuditSealRequest>, AuditSealResult>(),
  verify_audit_vault: background<NoArgs, boolean>(),
  audit_vault_read_tail: sync<VaultPage, AuditEntry[]>(),
  vault_read_audit_tail_for_date: sync<VaultPage & { date: string }, AuditEntry[]>(),
  vault_read_meta_for_date: sync<{ date: string }, { sealHash?: unknown; payload?: unknown }[]>(),
  vault_list_audit_dates: sync<NoArgs, string[]>(),
  vault_list_interaction_dates: sync<NoArgs, string[]>(),
  vault_read_interaction_tail_for_date: sync<VaultPage & { date: string }, string[]>(),
  reveal_audit_vault_dir: sync(),
  // The folder `reveal_audit_vault_dir` opens, to be shown when it cannot.
  vault_folder_path: sync<NoArgs, string>(),
  // The save dialog's title, in the user's words, as `dialogTitle`.
  export_audit_vault_pdf: background<{ dialogTitle?: string }, { entry_count: number; dest_path: string }>(),
  export_audit_vault_batch_pdf: background<{ monthKey: string; dialogTitle?: string }, { entry_count: number; day_count: number; dest_path: string }>(),
  export_vault_zip: background<{ monthKey: string; dialogTitle?: string }, { vault_a_entries: number; vault_b_entries: number; dest_path: string }>(),
  interaction_log_append: sync<{ jsonLine: string }>(),
  interaction_log_read_tail: sync<VaultPage, string[]>(),
  interaction_log_read_session: sync<{ sessionId: string; limit: number | null }, string[]>(),
  interaction_log_export_session: sync<Request<SessionExportRequest>, { format: string; bytesWritten: number; rowCount: number }>(),
  interaction_log_delete_session: sync<{ sessionId: string }, number>(),

  // the local runtime and its models
  detect_local_ai_runtime: background<NoArgs, LocalAiRuntimeReport>(),
  // With `watch`, the core follows the runtime from this answer on and tells
  // of each change as an "ai_runtime:status" event (true), or no longer (false).
  verify_local_model_loaded: background<{ intendedModel: string; watch?: boolean }, VerifyOutcome>(),
  sync_local_ai_model: background<Request<{ model: string; keep_alive: string }>, unknown>(),
  start_inference_stream: background<Request<Record<string, unknown>>, { requestId?: unknown }>(),
  abort_inference_stream: background<{ requestId: string }, unknown>(),
  ai_runtime_get_storage_path: sync<NoArgs, string>(),
  ai_runtime_get_free_space: sync<{ path: string }, number>(),
  ai_runtime_get_free_space_nearest: sync<{ path: string }, { folder: string; bytes: number } | null>(),
  ai_runtime_open_external_url: sync<{ url: string }>(),
  ai_runtime_pull_model: background<Request<PullRequest & { registryTag: string; storagePath: string }>>(),
  ai_runtime_pull_cancel: sync<{ modelId: string }, unknown>(),
  ai_runtime_delete_model: background<Request<ModelRef & { registryTag: string }>>(),
  ai_runtime_hf_pull_model: background<Request<PullRequest & { hfRepoId: string; hfToken: string | null }>>(),
  ai_runtime_hf_pull_cancel: background<{ modelId: string }, unknown>(),
  ai_runtime_hf_delete_model: background<Request<ModelRef & { hfRepoId: string }>>(),
  ai_runtime_hf_cache_scan: background<NoArgs, unknown>(),

  // the privacy filter and its sidecar
  privacy_filter_scrub: background<Request<Record<string, unknown>>, unknown>(),
  privacy_filter_reverse_substitute: background<Request<Record<string, unknown>>, { revealedText: string; [k: string]: unknown }>(),
  privacy_filter_injection_check: background<Request<Record<string, unknown>>, { verdict?: string; confidence?: number; [k: string]: unknown }>(),
  privacy_filter_warmup_injection_guard: background<Request<{ target: string; requestId: string }>, unknown>(),
  privacy_filter_seal_event: sync<Request<Record<string, unknown>>, AuditSealResult>(),
  privacy_filter_sidecar_status: sync<NoArgs, SidecarRunState>(),
  privacy_filter_sidecar_cache_status: sync<NoArgs, Record<string, unknown>>(),
  privacy_filter_delete_sidecar_cache: sync<{ target: string }, unknown>(),

  // provider keys, defaults and the external calls
  provider_key_list_status: sync<ProfileRequest, { entries?: KeyEntry[]; activeKeys?: ActiveKey[] }>(),
  provider_key_set: sync<Request<{ profileId: string; providerId: string; keyName: string; secret: string }>, unknown>(),
  provider_key_validate: background<Request<KeyRef>, { entry?: KeyEntry; probeStatus?: number | null }>(),
  provider_key_active_set: sync<Request<Omit<KeyRef, 'keyName'> & { keyName: string | null }>, unknown>(),
  provider_key_remove: sync<Request<KeyRef>, unknown>(),
  provider_key_prune_orphans: sync<ProfileRequest, { pruned?: string[] }>(),
  provider_key_get_active_secret: sync<Request<{ profileId: string; providerId: string }>, { providerId: string; [k: string]: unknown }>(),
  provider_defaults_read: sync<ProfileRequest, DefaultsEntry | null>(),
  provider_defaults_set_per_provider: sync<Request<{ profileId: string; providerId: string; modelId: string }>, unknown>(),
  provider_defaults_set_global: sync<Request<{ profileId: string; scope: 'chat' | 'search'; selection: unknown }>, unknown>(),
  external_chat_start: background<Request<Record<string, unknown>>, unknown>(),
  external_search: background<Request<Record<string, unknown>>, SearchResponse>(),

  // chat sessions
  sessions_init_dir: sync<NoArgs, unknown>(),
  sessions_list_active: sync<NoArgs, Stored[]>(),
  sessions_list_archive: sync<NoArgs, Stored[]>(),
  sessions_create_meta: sync<Stored, unknown>(),
  sessions_update_meta: sync<Stored & { scope: Scope }, unknown>(),
  sessions_load: sync<{ id: string; scope: Scope }, string[]>(),
  sessions_append: sync<{ id: string; line: string }, unknown>(),
  sessions_check_append: sync<{ id: string | null; line: string }, unknown>(),
  sessions_archive: sync<{ id: string }, unknown>(),
  sessions_restore_from_archive: sync<{ id: string }, unknown>(),
  sessions_delete: sync<{ id: string; scope: Scope }, unknown>(),
  sessions_export_jsonl: sync<{ id: string; scope: Scope }, string>(),
  sessions_export_to_path: sync<{ id: string; scope: Scope; destPath: string }, unknown>(),
  sessions_export_txt: sync<Request<SessionsExport>, unknown>(),
  sessions_export_pdf: sync<Request<SessionsExport>, unknown>(),

  // personas
  personas_init_dir: sync<NoArgs, string>(),
  personas_list: sync<NoArgs, { path: string; raw: string }[]>(),
  personas_create: sync<{ persona: NewPersona }, { path: string }>(),
  personas_update: sync<{ persona: NewPersona }, unknown>(),
  personas_delete: sync<{ id: string; exportPath?: string }, unknown>(),
  personas_overrides_read: sync<NoArgs, string>(),
  personas_overrides_write: sync<{ raw: string }, unknown>(),
  personas_reveal_in_explorer: sync<{ path: string }, unknown>(),

  // retrieval collections
  rag_init_dir: sync<NoArgs, unknown>(),
  rag_list_corpora: sync<NoArgs, (Stored & { docsPath?: string })[]>(),
  rag_create_corpus: sync<Stored, unknown>(),
  rag_update_meta: sync<Stored, unknown>(),
  rag_delete_corpus: sync<{ id: string }, unknown>(),
  rag_reveal_in_explorer: sync<{ id: string }>(),
  rag_scan_docs: sync<{ id: string }, unknown[]>(),
  rag_reindex: background<{ id: string }, ReindexSummary>(),
  rag_query: background<{ id: string; queryText: string; topK: number }, RetrievedChunk[]>(),
};

export type CommandName = keyof typeof COMMANDS;
type ArgsOf<N extends CommandName> = (typeof COMMANDS)[N] extends Command<infer A, unknown> ? A : never;
export type AnswerOf<N extends CommandName> = (typeof COMMANDS)[N] extends Command<unknown, infer R> ? R : never;

// One command of the core. Rejects with the core's error value unchanged.
export function call<N extends CommandName>(name: N, ...args: ArgsOf<N> extends NoArgs ? [] : [ArgsOf<N>]): Promise<AnswerOf<N>> {
  return invoke<AnswerOf<N>>(name, (args[0] ?? {}) as Record<string, unknown>);
}
