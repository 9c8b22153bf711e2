import { invoke } from '../ipc';
import { errorText } from '../lib/errors';
import { createStore } from '../lib/store';
import type { ShellPreferences, TelemetryVisibility } from '../state/appState';
import { readSystemVitals, vitalsPlaceholder, type SystemVitalsReport } from '../state/commands';

export type LocalAiRuntimeStatus = 'missing' | 'detected' | 'no_models' | 'unreachable' | 'invalid_response';

export interface RuntimeModel {
  name: string;
  model: string;
  details?: { parameter_size?: string };
}

export interface LocalAiRuntimeReport {
  provider: string;
  base_url: string;
  status: LocalAiRuntimeStatus;
  models: RuntimeModel[];
  loaded_models: RuntimeModel[];
  message: string;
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

export interface AiRuntimeState {
  localAiRuntime: LocalAiRuntimeReport;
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
    report = await invoke<LocalAiRuntimeReport>('detect_local_ai_runtime');
  } catch {
    report = failedRuntimeReport;
  }
  runtimeStore.update((s) => ({ ...s, localAiRuntime: report }));
  return report;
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
  return invoke('sync_local_ai_model', { request: { model, keep_alive: keepAlive === 'session' ? '-1' : '10m' } });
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
