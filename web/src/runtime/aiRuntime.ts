import { call, type LocalAiRuntimeStatus, type RuntimeModel, type LocalAiRuntimeReport } from '../coreCommands';
import { errorText } from '../lib/errors';
import { createStore } from '../lib/store';
import type { ShellPreferences, TelemetryVisibility } from '../stores/appState';
import { readSystemVitals, sealAuditEvent, vitalsPlaceholder, type SystemVitalsReport } from '../stores/appCommands';
export type { LocalAiRuntimeStatus, RuntimeModel, LocalAiRuntimeReport } from '../coreCommands';

// A model that can only embed text (its details name an encoder family, or
// its name says it embeds) cannot answer a chat and is never offered as one.
export function isEmbeddingOnly(m: RuntimeModel): boolean {
  const family = (m.details?.family ?? '').toLowerCase();
  return /bert$/.test(family) || /(^|[-_/:])embed/i.test(m.name);
}

// The models a chat can use, the loaded ones first.
export function chatModels(report: LocalAiRuntimeReport): RuntimeModel[] {
  const loaded = new Set(report.loaded_models.flatMap((m) => [m.name, m.model]));
  const usable = report.models.filter((m) => !isEmbeddingOnly(m));
  return [...usable.filter((m) => loaded.has(m.name)), ...usable.filter((m) => !loaded.has(m.name))];
}

export const initialRuntimeReport: LocalAiRuntimeReport = {
  provider: 'ollama',
  base_url: 'http://127.0.0.1:11434',
  status: 'missing',
  models: [],
  loaded_models: [],
  message: 'Runtime has not been checked in this session.',
};

const failedRuntimeReport: LocalAiRuntimeReport = {
  ...initialRuntimeReport,
  status: 'unreachable',
  loaded_models: [],
  message: 'Runtime check is unavailable in this shell.',
};

export type AiRuntimeTab = 'local' | 'providers' | 'catalog' | 'privacy';

export interface AiRuntimeState {
  localAiRuntime: LocalAiRuntimeReport;
  syncConfirmOpen: boolean;
  syncingModel: string | null;
  selectedLocalModel: string | null;
  privacyFilterModel: string | null;
  localModelSyncKeepAlive: 'session' | '10m';
  localModelSyncOnBoot: boolean;
  systemVitals: SystemVitalsReport;
  telemetryVisibility: TelemetryVisibility;
  telemetryHudEnabled: boolean;
}

const initialRuntimeState: AiRuntimeState = {
  localAiRuntime: initialRuntimeReport,
  syncConfirmOpen: false,
  syncingModel: null,
  selectedLocalModel: null,
  privacyFilterModel: null,
  localModelSyncKeepAlive: '10m',
  localModelSyncOnBoot: false,
  systemVitals: vitalsPlaceholder('not_checked'),
  telemetryVisibility: { cpu: true, memory: true, disk: true, temperature: true },
  telemetryHudEnabled: false,
};

export const runtimeStore = createStore<AiRuntimeState>(initialRuntimeState);

export function hydrateRuntimeFromPreferences(p: ShellPreferences): void {
  runtimeStore.update((s) => ({
    ...s,
    selectedLocalModel: p.selectedLocalModel || null,
    privacyFilterModel: p.privacyFilterModel || null,
    telemetryVisibility: p.telemetryVisibility,
    telemetryHudEnabled: p.telemetryHudEnabled,
    localModelSyncKeepAlive: p.localModelSyncKeepAlive ?? s.localModelSyncKeepAlive,
    localModelSyncOnBoot: p.localModelSyncOnBoot,
  }));
}

// Answers the new report; a failed detection yields the "unreachable" report.
export async function refreshLocalAiRuntime(): Promise<LocalAiRuntimeReport> {
  let report: LocalAiRuntimeReport;
  try {
    report = await call('detect_local_ai_runtime');
  } catch {
    report = failedRuntimeReport;
  }
  runtimeStore.update((s) => ({ ...s, localAiRuntime: report }));
  return report;
}

// One status for the header, the dashboard, the runtime panel and the turn
// gate: the store. Every check that learns something of the runtime (a turn's
// gate, a stream's end) reports it here, and one that contradicts the store
// has the runtime read again at once; reads asked for together share one.
let rereading: Promise<LocalAiRuntimeReport> | null = null;

export function rereadRuntime(): Promise<LocalAiRuntimeReport> {
  rereading ??= refreshLocalAiRuntime().finally(() => {
    rereading = null;
  });
  return rereading;
}

export interface RuntimeEvidence {
  reachable: boolean;
  loaded?: string;
  notLoaded?: string;
  // The names of every model installed.
  installed?: string[];
}

const sameNames = (a: string[], b: string[]) => {
  const x = [...a].sort();
  const y = [...b].sort();
  return x.length === y.length && x.every((n, i) => n === y[i]);
};

const names = (m: RuntimeModel) => [m.name, m.model];

// Whether the report shows a runtime answering.
export const runtimeAnswers = (r: LocalAiRuntimeReport) => r.status === 'detected' || r.status === 'no_models';

// Whether the store shows the runtime down, as read from it (not merely not
// read yet).
export function runtimeShownDown(): boolean {
  const r = runtimeStore.get().localAiRuntime;
  return r !== initialRuntimeReport && !runtimeAnswers(r);
}

export function noteRuntimeEvidence(e: RuntimeEvidence): void {
  const r = runtimeStore.get().localAiRuntime;
  // Nothing has read the runtime yet: the start-up probe does, and shows it.
  if (r === initialRuntimeReport) return;
  const up = runtimeAnswers(r);
  const loaded = r.loaded_models.flatMap(names);
  const agrees = e.reachable
    ? up &&
      (e.loaded === undefined || loaded.includes(e.loaded)) &&
      (e.notLoaded === undefined || !loaded.includes(e.notLoaded)) &&
      (e.installed === undefined || sameNames(e.installed, r.models.map((m) => m.name)))
    : !up;
  if (!agrees) void rereadRuntime();
}

export async function refreshSystemVitals(): Promise<void> {
  let vitals: SystemVitalsReport;
  try {
    vitals = await readSystemVitals();
  } catch {
    vitals = vitalsPlaceholder('unavailable');
  }
  runtimeStore.update((s) => ({ ...s, systemVitals: vitals }));
}

export function syncLocalModel(model: string, keepAlive: 'session' | '10m'): Promise<unknown> {
  return call('sync_local_ai_model', { request: { model, keep_alive: keepAlive === 'session' ? '-1' : '10m' } });
}

export interface BootProbeResult {
  name: string;
  durationMs: number;
  status: 'ok' | 'failed';
  error?: string;
}

async function timed(name: string, run: () => Promise<void>): Promise<BootProbeResult> {
  const start = performance.now();
  try {
    await run();
    const durationMs = Math.round(performance.now() - start);
    console.info(`[atBootProbes] ${name} ok in ${durationMs}ms`);
    return { name, durationMs, status: 'ok' };
  } catch (e) {
    const durationMs = Math.round(performance.now() - start);
    const error = errorText(e);
    console.warn(`[atBootProbes] ${name} failed in ${durationMs}ms: ${error}`);
    return { name, durationMs, status: 'failed', error };
  }
}

// Runs once a profile exists and the application is unlocked. onRuntimeStatus
// receives the status of the refreshed report, for the shell's notice.
export async function runBootProbes(
  onRuntimeStatus: (status: LocalAiRuntimeStatus) => void,
): Promise<{ totalDurationMs: number; results: BootProbeResult[] }> {
  const start = performance.now();
  const refreshBoth = () => {
    void refreshLocalAiRuntime().then((r) => onRuntimeStatus(r.status));
    void refreshSystemVitals();
  };
  const results = await Promise.all([
    timed('ai_runtime_detect', async () => refreshBoth()),
    timed('local_model_sync_on_boot', async () => {
      const s = runtimeStore.get();
      if (!s.localModelSyncOnBoot || !s.selectedLocalModel || s.selectedLocalModel.trim() === '') return;
      await syncLocalModel(s.selectedLocalModel, s.localModelSyncKeepAlive);
      refreshBoth();
    }),
  ]);
  const totalDurationMs = Math.round(performance.now() - start);
  console.info(`[atBootProbes] sweep complete: ${results.length} probes, ${totalDurationMs}ms total`);
  return { totalDurationMs, results };
}

export type RuntimeNotice = (key: string, values?: Record<string, unknown>) => void;

export function runtimeStatusVariant(status: LocalAiRuntimeStatus): 'verified' | 'warning' | 'threat' {
  return status === 'detected' ? 'verified' : status === 'no_models' ? 'warning' : 'threat';
}

export function runtimeNeedsSetup(status: LocalAiRuntimeStatus): boolean {
  return status === 'missing' || status === 'unreachable' || status === 'invalid_response';
}

const matches = (m: RuntimeModel, name: string | null) => name !== null && (m.name === name || m.model === name);

export function selectedLoadedModel(s: AiRuntimeState): RuntimeModel | undefined {
  return s.localAiRuntime.loaded_models.find((m) => matches(m, s.selectedLocalModel));
}

export function selectedModelMeta(s: AiRuntimeState): RuntimeModel | undefined {
  return s.localAiRuntime.models.find((m) => matches(m, s.selectedLocalModel));
}

export function setSyncConfirmOpen(open: boolean): void {
  runtimeStore.update((s) => ({ ...s, syncConfirmOpen: open }));
}

export function setLocalModelSyncKeepAlive(v: 'session' | '10m'): void {
  runtimeStore.update((s) => ({ ...s, localModelSyncKeepAlive: v }));
}

export function setLocalModelSyncOnBoot(v: boolean): void {
  runtimeStore.update((s) => ({ ...s, localModelSyncOnBoot: v }));
}

export async function refreshRuntimeWithNotice(notice: RuntimeNotice): Promise<void> {
  const r = await refreshLocalAiRuntime();
  notice(`ai_runtime.status.${r.status}`);
}

export function chooseLocalModel(value: string, profileId: string, notice: RuntimeNotice): void {
  const model = value === '' ? null : value;
  runtimeStore.update((s) => ({ ...s, selectedLocalModel: model, syncConfirmOpen: false }));
  if (model) notice('ai_runtime.selected_notice', { model });
  else notice('ai_runtime.no_model_selected');
  void sealAuditEvent({
    eventType: 'audit.ai_runtime.model_selected',
    profileId,
    ...(model ? { activeModelHash: model } : {}),
    payloadHash: JSON.stringify({ provider: 'ollama', model }),
    riskTier: 'low',
    approved: true,
  });
}

export function syncSelectedBrain(notice: RuntimeNotice): void {
  const s = runtimeStore.get();
  if (s.syncingModel !== null) return;
  if (!s.selectedLocalModel) {
    notice('ai_runtime.sync_select_required');
    return;
  }
  setSyncConfirmOpen(true);
}

export async function confirmSyncSelectedBrain(notice: RuntimeNotice): Promise<void> {
  const s = runtimeStore.get();
  const model = s.selectedLocalModel;
  if (!model || s.syncingModel !== null) return;
  runtimeStore.update((x) => ({ ...x, syncConfirmOpen: false, syncingModel: model }));
  notice('ai_runtime.sync_in_progress', { model });
  try {
    await syncLocalModel(model, s.localModelSyncKeepAlive);
    notice('ai_runtime.sync_success', { model });
    void refreshSystemVitals();
    await refreshLocalAiRuntime();
  } catch {
    notice('ai_runtime.sync_failed', { model });
  } finally {
    runtimeStore.update((x) => ({ ...x, syncingModel: null }));
  }
}

// Where the runtime keeps its model files, and the space free there.
export const storagePath = () => call('ai_runtime_get_storage_path');
export const freeSpace = (path: string) => call('ai_runtime_get_free_space', { path });
// The space free where `path` is or is to be made (the nearest folder on the
// way that exists); null when no folder on the way can be measured.
export const freeSpaceNearest = (path: string) => call('ai_runtime_get_free_space_nearest', { path });
