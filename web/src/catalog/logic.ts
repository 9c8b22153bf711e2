// Pure rules of the catalog: size estimates, byte display, the disk check,
// row states and actions, and the error tables of pulls and deletes.
import type { TFunction } from '../i18n/translate';
import type { CatalogRow } from './rows';

const UNIT_POW: Record<string, number> = { KB: 1, MB: 2, GB: 3, TB: 4 };

// "~2.5 GB" → 2.5 GiB; "1-2 GB" → the upper bound; no size found → 0.
export function parseSizeEstimate(text: string): number {
  const m = /(\d+(?:\.\d+)?)(?:\s*-\s*(\d+(?:\.\d+)?))?\s*(KB|MB|GB|TB)/i.exec(text);
  if (!m) return 0;
  const value = Number(m[2] ?? m[1]);
  return Math.ceil(value * 1024 ** UNIT_POW[m[3].toUpperCase()]);
}

// A model's context as the catalog gives it ("128K tokens", "512 tokens per
// chunk", "NER token-level", "Vendor-dependent"), said in the chosen
// language; the count in full ("128K" is 128 × 1024) and in its digits.
export function contextText(t: TFunction, text: string): string {
  const m = /^(\d+)(K?) tokens( per chunk)?$/.exec(text);
  if (m) {
    const count = Number(m[1]) * (m[2] === 'K' ? 1024 : 1);
    return t(`ai_runtime.catalog_context_length.${m[3] ? 'per_chunk' : 'tokens'}`, { count });
  }
  if (text === 'NER token-level') return t('ai_runtime.catalog_context_length.entity_tokens');
  if (text === 'Vendor-dependent') return t('ai_runtime.catalog_context_length.vendor');
  return text;
}

export type DiskCheck = 'loading' | 'insufficient' | 'unavailable' | 'pass';

export function neededBytes(estimate: number): number {
  return Math.ceil(estimate * 1.25);
}

// The free space where the models go, as the core measured it (at the
// nearest folder on the way that exists): null while it is asked,
// 'unreadable' when no folder on the way could be measured.
export type MeasuredSpace = { folder: string; bytes: number } | 'unreadable' | null;

// Two spellings of one folder, as far as their text tells ("/a/b/" is "/a/b").
export function sameFolder(a: string, b: string): boolean {
  const bare = (p: string) => (p.length > 1 ? p.replace(/\/+$/, '') : p);
  return bare(a) === bare(b);
}

export function diskCheck(estimate: number, free: MeasuredSpace): DiskCheck {
  if (free === null) return 'loading';
  if (free === 'unreadable') return 'unavailable';
  if (free.bytes === 0 || free.bytes < neededBytes(estimate)) return 'insufficient';
  return 'pass';
}

export const PERMISSIVE_FAMILIES = new Set(['apache_2_0', 'mit', 'bsd_3_clause', 'bsd_2_clause', 'isc', 'mpl_2_0']);

export function isGated(row: CatalogRow): boolean {
  return row.connector.disabledReasons.includes('approval_required');
}

export function canPull(args: { disk: DiskCheck; family: string; accepted: boolean; gated: boolean; token: string }): boolean {
  if (args.disk === 'loading' || args.disk === 'insufficient') return false;
  if (!PERMISSIVE_FAMILIES.has(args.family) && !args.accepted) return false;
  return !args.gated || args.token.trim() !== '';
}

interface NamedModel {
  name?: string;
  model?: string;
}

// Every name and model, each also without its ":tag".
export function nameSet(models: NamedModel[]): Set<string> {
  const out = new Set<string>();
  for (const m of models) {
    for (const n of [m.name, m.model]) {
      if (typeof n !== 'string' || n === '') continue;
      out.add(n);
      const i = n.indexOf(':');
      if (i > 0) out.add(n.slice(0, i));
    }
  }
  return out;
}

export interface SidecarCacheStatus {
  gliner: boolean;
  presidio: boolean;
  deberta: boolean;
  regional: { NO: boolean; TH: boolean; AE: boolean; SG: boolean };
}

export const EMPTY_SIDECAR_STATUS: SidecarCacheStatus = {
  gliner: false,
  presidio: false,
  deberta: false,
  regional: { NO: false, TH: false, AE: false, SG: false },
};

export function normalizeSidecarStatus(v: unknown): SidecarCacheStatus {
  const o = (v && typeof v === 'object' ? v : {}) as Record<string, unknown>;
  const r = (o.regional && typeof o.regional === 'object' ? o.regional : {}) as Record<string, unknown>;
  return {
    gliner: o.gliner === true,
    presidio: o.presidio === true,
    deberta: o.deberta === true,
    regional: { NO: r.NO === true, TH: r.TH === true, AE: r.AE === true, SG: r.SG === true },
  };
}

export const SIDECAR_ROW_KEYS: Record<string, 'gliner' | 'presidio' | 'deberta'> = {
  gliner_multi_pii_v1: 'gliner',
  microsoft_presidio: 'presidio',
  protectai_deberta_prompt_injection_v2: 'deberta',
};

export interface CatalogContext {
  installed: Set<string>;
  loaded: Set<string>;
  hfCacheIds: Set<string>;
  sidecar: SidecarCacheStatus;
  pullingIds: Set<string>;
  pullProgress: Record<string, number | null>;
  syncedOllamaIds: Set<string>;
}

export type RowState =
  | { kind: 'sidecar_cached' }
  | { kind: 'pulling'; percent: number | null }
  | { kind: 'installed'; loaded: boolean }
  | { kind: 'not_installed' };

function isSidecarCached(row: CatalogRow, ctx: CatalogContext): boolean {
  const key = SIDECAR_ROW_KEYS[row.id];
  return key !== undefined && ctx.sidecar[key];
}

function provenOnDisk(row: CatalogRow): boolean {
  const rs = row.connector.runtimeStatus;
  return rs !== 'hf_manual' && rs !== 'ollama_ready' && row.connector.proofStatus === 'pass_download_show_delete';
}

function inHubCache(row: CatalogRow, ctx: CatalogContext): boolean {
  const hf = row.connector.hfRepoId;
  return row.connector.runtimeStatus === 'hf_manual' && !!hf && ctx.hfCacheIds.has(hf);
}

export function rowState(row: CatalogRow, ctx: CatalogContext): RowState {
  if (isSidecarCached(row, ctx)) return { kind: 'sidecar_cached' };
  if (ctx.pullingIds.has(row.id)) return { kind: 'pulling', percent: ctx.pullProgress[row.id] ?? null };
  const gguf = row.connector.ggufRepoId;
  if (ctx.installed.has(row.registryId) || (gguf && ctx.installed.has(gguf))) {
    return { kind: 'installed', loaded: ctx.loaded.has(row.registryId) || (!!gguf && ctx.loaded.has(gguf)) };
  }
  if (inHubCache(row, ctx)) return { kind: 'installed', loaded: false };
  if (provenOnDisk(row)) return { kind: 'installed', loaded: false };
  return { kind: 'not_installed' };
}

const FETCH_ACTIONS = new Set(['show_download_ready_locked', 'show_download_ready_heavy_locked', 'show_installed_runtime_detected']);

export type RowAction =
  | { kind: 'sidecar_delete' }
  | { kind: 'locked' }
  | { kind: 'cancel'; percent: number | null }
  | { kind: 'delete'; loaded: boolean }
  | { kind: 'synced' }
  | { kind: 'sync' }
  | { kind: 'pull' };

export function rowAction(row: CatalogRow, ctx: CatalogContext): RowAction {
  const st = rowState(row, ctx);
  if (st.kind === 'sidecar_cached') return { kind: 'sidecar_delete' };
  if (!FETCH_ACTIONS.has(row.connector.cardAction)) return { kind: 'locked' };
  if (st.kind === 'pulling') return { kind: 'cancel', percent: st.percent };
  if (st.kind === 'installed') return { kind: 'delete', loaded: st.loaded };
  if (row.connector.runtimeStatus === 'hf_manual' && row.connector.ggufRepoId) {
    return ctx.syncedOllamaIds.has(row.id) ? { kind: 'synced' } : { kind: 'sync' };
  }
  return { kind: 'pull' };
}

export function isPulled(row: CatalogRow, ctx: CatalogContext): boolean {
  const gguf = row.connector.ggufRepoId;
  return (
    ctx.installed.has(row.registryId) ||
    (!!gguf && ctx.installed.has(gguf)) ||
    inHubCache(row, ctx) ||
    isSidecarCached(row, ctx) ||
    provenOnDisk(row)
  );
}

export type AcquisitionPath = 'gguf' | 'hub' | 'pull';

export function acquisitionPath(row: CatalogRow, ggufChosen: string | null): AcquisitionPath {
  if (ggufChosen) return 'gguf';
  if (row.connector.runtimeStatus === 'hf_manual') return 'hub';
  return 'pull';
}

// Hub downloads without a GGUF source cancel through the hub; the rest through the runtime.
export function cancelsThroughHub(row: CatalogRow): boolean {
  return row.connector.runtimeStatus === 'hf_manual' && !row.connector.ggufRepoId;
}

export type ToastKind = 'info' | 'success' | 'warn' | 'error' | 'actionRequired' | 'none';
type ErrorTable = Record<string, [string, ToastKind]>;

export const PULL_ERRORS: ErrorTable = {
  ollama_unreachable: ['aiRuntime.pull.errors.ollamaUnreachable', 'actionRequired'],
  ollama_dropped: ['aiRuntime.pull.errors.ollamaDropped', 'error'],
  network: ['aiRuntime.pull.errors.network', 'error'],
  disk_full: ['aiRuntime.pull.errors.diskFull', 'error'],
  model_not_found: ['aiRuntime.pull.errors.modelNotFound', 'error'],
  rate_limited: ['aiRuntime.pull.errors.rateLimited', 'actionRequired'],
  checksum_mismatch: ['aiRuntime.pull.errors.checksumMismatch', 'error'],
  cancelled: ['aiRuntime.pull.status.cancelled', 'none'],
  invalid_input: ['aiRuntime.pull.errors.unknown', 'error'],
  unknown: ['aiRuntime.pull.errors.unknown', 'error'],
};

export const HF_PULL_ERRORS: ErrorTable = {
  hf_auth_failed: ['aiRuntime.pull.errors.hfAuthFailed', 'actionRequired'],
  hf_gated_not_accepted: ['aiRuntime.pull.errors.hfGatedNotAccepted', 'actionRequired'],
  hf_repo_not_found: ['aiRuntime.pull.errors.modelNotFound', 'error'],
  network: ['aiRuntime.pull.errors.network', 'error'],
  disk_full: ['aiRuntime.pull.errors.diskFull', 'error'],
  download_in_progress: ['aiRuntime.pull.errors.downloadInProgress', 'warn'],
  cancelled: ['aiRuntime.pull.status.cancelled', 'none'],
  unknown: ['aiRuntime.pull.errors.unknown', 'error'],
};

export const DELETE_ERRORS: ErrorTable = {
  ollama_unreachable: ['aiRuntime.delete.errors.ollamaUnreachable', 'actionRequired'],
  model_not_found: ['aiRuntime.delete.errors.modelNotFound', 'error'],
  network: ['aiRuntime.delete.errors.network', 'error'],
  invalid_input: ['aiRuntime.delete.errors.unknown', 'error'],
  unknown: ['aiRuntime.delete.errors.unknown', 'error'],
};

export interface OpError {
  code: string;
  msg?: string;
}

export function normalizePullError(e: unknown, table: ErrorTable): OpError {
  if (typeof e === 'string') return { code: 'unknown', msg: e };
  if (e && typeof e === 'object') {
    const o = e as Record<string, unknown>;
    if (typeof o.code === 'string' && Object.prototype.hasOwnProperty.call(table, o.code)) {
      return typeof o.msg === 'string' ? { code: o.code, msg: o.msg } : { code: o.code };
    }
  }
  return { code: 'unknown' };
}

export function normalizeDeleteError(e: unknown): OpError {
  if (typeof e === 'string') return { code: 'unknown', msg: e };
  if (e && typeof e === 'object' && typeof (e as { code?: unknown }).code === 'string') return { code: (e as { code: string }).code };
  return { code: 'unknown' };
}

export function lookupError(table: ErrorTable, code: string): [string, ToastKind] {
  return Object.prototype.hasOwnProperty.call(table, code) ? table[code] : table.unknown;
}
