// The catalog view's state and flows: pulls, hub downloads, cancels, deletes
// and the cache scans. The state lives while the catalog view is shown; the
// core keeps running pulls after it closes and their toasts still appear.
import { listen } from '../ipc';
import { call } from '../coreCommands';
import { isolate } from '../i18n/format';
import type { TFunction } from '../i18n/translate';
import { createStore } from '../lib/store';
import { refreshLocalAiRuntime, runtimeStore } from '../runtime/aiRuntime';
import { auditSealFailureText, digestJson, sealAhead, sealAheadFailed, sealAuditEvent, type AuditSealResult } from '../stores/appCommands';
import { pushToast, type ToastVariant } from '../toasts/toastStore';
import {
  acquisitionPath,
  cancelsThroughHub,
  DELETE_ERRORS,
  EMPTY_SIDECAR_STATUS,
  HF_PULL_ERRORS,
  lookupError,
  nameSet,
  normalizeDeleteError,
  normalizePullError,
  normalizeSidecarStatus,
  parseSizeEstimate,
  PULL_ERRORS,
  type CatalogContext,
  type SidecarCacheStatus,
} from './logic';
import type { CatalogRow } from './rows';
import { attempt } from '../toasts/actionFailed';

export interface CatalogViewState {
  pullingIds: string[];
  pullProgress: Record<string, number | null>;
  syncedOllamaIds: string[];
  hfCacheIds: string[];
  sidecarCacheStatus: SidecarCacheStatus;
  preflight: { row: CatalogRow; gguf: string | null } | null;
  deleteFlow: { stage: 'confirm' | 'in_progress'; card: CatalogRow } | null;
}

const initial: CatalogViewState = {
  pullingIds: [],
  pullProgress: {},
  syncedOllamaIds: [],
  hfCacheIds: [],
  sidecarCacheStatus: EMPTY_SIDECAR_STATUS,
  preflight: null,
  deleteFlow: null,
};

export const catalogView = createStore<CatalogViewState>(initial);

export function catalogContext(s: CatalogViewState, models: { name?: string; model?: string }[], loaded: { name?: string; model?: string }[]): CatalogContext {
  return {
    installed: nameSet(models),
    loaded: nameSet(loaded),
    hfCacheIds: new Set(s.hfCacheIds),
    sidecar: s.sidecarCacheStatus,
    pullingIds: new Set(s.pullingIds),
    pullProgress: s.pullProgress,
    syncedOllamaIds: new Set(s.syncedOllamaIds),
  };
}

export function installedNames(): Set<string> {
  return nameSet(runtimeStore.get().localAiRuntime.models);
}

function patch(p: Partial<CatalogViewState>): void {
  catalogView.update((s) => ({ ...s, ...p }));
}

function withoutProgress(progress: Record<string, number | null>, id: string): Record<string, number | null> {
  const next = { ...progress };
  delete next[id];
  return next;
}

function endPull(id: string): void {
  catalogView.update((s) => ({ ...s, pullingIds: s.pullingIds.filter((x) => x !== id), pullProgress: withoutProgress(s.pullProgress, id) }));
}

export async function scanHubCache(): Promise<void> {
  let ids: string[] = [];
  try {
    const r = await call('ai_runtime_hf_cache_scan');
    if (Array.isArray(r)) ids = r.filter((x): x is string => typeof x === 'string');
  } catch {
    ids = [];
  }
  patch({ hfCacheIds: ids });
}

export async function scanSidecarCache(): Promise<void> {
  let status = EMPTY_SIDECAR_STATUS;
  try {
    status = normalizeSidecarStatus(await call('privacy_filter_sidecar_cache_status'));
  } catch {
    status = EMPTY_SIDECAR_STATUS;
  }
  patch({ sidecarCacheStatus: status });
}

function refreshAfterChange(): void {
  void refreshLocalAiRuntime();
  void scanHubCache();
}

interface ProgressEvent {
  modelId?: string;
  percent?: number | null;
}

// Registers both progress listeners; returns the function that removes them.
// A listener that finishes registering after the view closed is removed at once.
export function attachProgressListeners(): () => void {
  let closed = false;
  const removers: (() => void)[] = [];
  const keep = (p: Promise<() => void>) =>
    void p.then((off) => {
      if (closed) off();
      else removers.push(off);
    });
  keep(
    listen<ProgressEvent>('ai_runtime:pull_progress', ({ payload }) => {
      const id = payload?.modelId;
      if (typeof id !== 'string' || typeof payload.percent !== 'number') return;
      const percent = payload.percent;
      catalogView.update((s) => ({
        ...s,
        pullProgress: { ...s.pullProgress, [id]: percent },
        pullingIds: percent === 100 ? s.pullingIds.filter((x) => x !== id) : s.pullingIds,
      }));
    }),
  );
  keep(
    listen<ProgressEvent>('ai_runtime:hf_pull_progress', ({ payload }) => {
      const id = payload?.modelId;
      if (typeof id !== 'string') return;
      const percent = typeof payload.percent === 'number' ? payload.percent : null;
      catalogView.update((s) => ({ ...s, pullProgress: { ...s.pullProgress, [id]: percent } }));
    }),
  );
  return () => {
    closed = true;
    for (const off of removers.splice(0)) off();
  };
}

export function openCatalogView(): () => void {
  catalogView.reset();
  void scanHubCache();
  void scanSidecarCache();
  return attachProgressListeners();
}

export function openPreflight(row: CatalogRow, gguf: string | null = null): void {
  patch({ preflight: { row, gguf } });
}

export function closePreflight(): void {
  patch({ preflight: null });
}

function toast(variant: ToastVariant, message: string, title?: string): void {
  pushToast({ variant, message, ...(title !== undefined ? { title } : {}) });
}

export async function startPull(t: TFunction, licenseAccepted: boolean, token: string): Promise<void> {
  const target = catalogView.get().preflight;
  if (!target) return;
  patch({ preflight: null });
  const { row, gguf } = target;
  const path = acquisitionPath(row, gguf);
  const displayName = row.displayName;
  const estimatedSizeBytes = parseSizeEstimate(row.approximateDownload);
  const licenseFamily = row.licenseProvenance.family;
  const table = path === 'hub' ? HF_PULL_ERRORS : PULL_ERRORS;
  catalogView.update((s) => ({
    ...s,
    pullingIds: s.pullingIds.includes(row.id) ? s.pullingIds : [...s.pullingIds, row.id],
    pullProgress: withoutProgress(s.pullProgress, row.id),
  }));
  try {
    if (path === 'hub') {
      const hfRepoId = row.connector.hfRepoId;
      if (!hfRepoId) throw { code: 'unknown' };
      await call('ai_runtime_hf_pull_model', {
        request: { modelId: row.id, hfRepoId, hfToken: token, displayName, estimatedSizeBytes, licenseAccepted, licenseFamily },
      });
    } else {
      await call('ai_runtime_pull_model', {
        request: {
          modelId: row.id,
          registryTag: path === 'gguf' && gguf ? gguf : row.registryId,
          licenseAccepted,
          displayName,
          estimatedSizeBytes,
          licenseFamily,
          storagePath: '',
        },
      });
      if (path === 'gguf') catalogView.update((s) => ({ ...s, syncedOllamaIds: [...s.syncedOllamaIds, row.id] }));
    }
    toast('success', `${t('aiRuntime.pull.status.success')} · ${isolate(displayName)}`);
  } catch (e) {
    const title = t('aiRuntime.pull.status.failed', { reason: displayName });
    // The core refuses a download whose start it could not seal.
    const unsealed = auditSealFailureText(t, e);
    if (unsealed !== null) {
      toast('error', unsealed, title);
    } else {
      const [key, variant] = lookupError(table, normalizePullError(e, table).code);
      if (variant !== 'none') toast(variant, t(key), title);
    }
  } finally {
    endPull(row.id);
    refreshAfterChange();
  }
}

export function cancelPull(t: TFunction, row: CatalogRow): void {
  void attempt(t, 'cancelDownload', () =>
    cancelsThroughHub(row) ? call('ai_runtime_hf_pull_cancel', { modelId: row.id }) : call('ai_runtime_pull_cancel', { modelId: row.id }),
  );
}

export function requestDelete(row: CatalogRow): void {
  patch({ deleteFlow: { stage: 'confirm', card: row } });
}

export function cancelDelete(): void {
  if (catalogView.get().deleteFlow?.stage === 'in_progress') return;
  patch({ deleteFlow: null });
}

// The deletion is sealed before the core is asked, whatever the outcome; one
// that fails is recorded as failed after it. A seal that cannot be written
// stops the deletion before the core is asked.
export async function confirmDelete(t: TFunction, profileId?: string): Promise<void> {
  const flow = catalogView.get().deleteFlow;
  if (!flow || flow.stage !== 'confirm') return;
  const row = flow.card;
  patch({ deleteFlow: { stage: 'in_progress', card: row } });
  const payloadHash = await digestJson({
    model_id: row.id,
    display_name: row.displayName,
    registry_tag: row.registryId,
    timestamp_ms: Date.now(),
  });
  const ahead = { eventType: 'audit.ai_runtime.model_deleted', ...(profileId ? { profileId } : {}), riskTier: 'medium' } as const;
  const installed = installedNames();
  const gguf = row.connector.ggufRepoId;
  const ggufInstalled = !!gguf && installed.has(gguf);
  let sealed: AuditSealResult | null = null;
  try {
    sealed = await sealAhead({ ...ahead, payloadHash, approved: true });
    if (row.connector.runtimeStatus === 'hf_manual' && !ggufInstalled) {
      const hfRepoId = row.connector.hfRepoId;
      if (!hfRepoId) throw { code: 'invalid_input' };
      await call('ai_runtime_hf_delete_model', { request: { modelId: row.id, hfRepoId, displayName: row.displayName } });
    } else {
      await call('ai_runtime_delete_model', {
        request: { modelId: row.id, registryTag: ggufInstalled ? gguf : row.registryId, displayName: row.displayName },
      });
    }
    toast('success', `${t('aiRuntime.delete.success')} · ${isolate(row.displayName)}`);
  } catch (e) {
    const title = t('aiRuntime.delete.failed', { reason: row.displayName });
    const unsealed = sealed === null ? auditSealFailureText(t, e) : null;
    if (unsealed !== null) {
      toast('error', unsealed, title);
    } else {
      await sealAheadFailed(ahead, sealed, { model_id: row.id, registry_tag: row.registryId }, e);
      const [key, variant] = lookupError(DELETE_ERRORS, normalizeDeleteError(e).code);
      toast(variant === 'none' ? 'error' : variant, t(key), title);
    }
  } finally {
    patch({ deleteFlow: null });
    refreshAfterChange();
  }
}

const SIDECAR_TARGETS: Record<string, string> = {
  gliner_multi_pii_v1: 'gliner',
  protectai_deberta_prompt_injection_v2: 'deberta',
};

export async function deleteSidecarRow(t: TFunction, row: CatalogRow): Promise<void> {
  const title = t('aiRuntime.delete.failed', { reason: row.displayName });
  const target = SIDECAR_TARGETS[row.id];
  if (!target) {
    toast('error', 'Presidio is a pip package — remove via pip uninstall presidio-analyzer.', title);
    return;
  }
  try {
    await call('privacy_filter_delete_sidecar_cache', { target });
    toast('success', `${t('aiRuntime.delete.success')} · ${isolate(row.displayName)}`);
    await scanSidecarCache();
  } catch (e) {
    toast('error', typeof e === 'string' ? e : 'Unknown error', title);
  }
}

export async function sealCatalogOpened(profileId?: string): Promise<void> {
  const payloadHash = await digestJson({ timestamp_ms: Date.now() });
  await sealAuditEvent({ eventType: 'audit.ai_runtime.catalog_opened', ...(profileId ? { profileId } : {}), payloadHash, riskTier: 'low', approved: true });
}
