import { invoke, listen } from '../ipc';
import { errorText } from '../lib/errors';
import { createStore } from '../lib/store';
import type { RezeZadadoState } from '../stores/appState';
import { AUDIT_SEAL_FAILED, digestJson, isAuditSealFailure, sealAhead, sealAuditEvent } from '../stores/appCommands';

// The one update endpoint of the application's configuration.
export const UPDATE_ENDPOINT = 'https://updates.tamberlinsystems.example/zarn-vantor/latest.json';
export const DOWNLOAD_PROGRESS_EVENT = 'updater://download-progress';

export type UpdateErrorCode = 'signature_failed' | 'network_failed' | 'no_update_available' | typeof AUDIT_SEAL_FAILED | 'unknown';
export interface UpdateError {
  code: UpdateErrorCode;
  message: string;
}

export interface UpdateInfo {
  version: string;
  notes: string | null;
  pubDate: string | null;
}

// What the shell's updater answers for a found release; `rid` names it there.
export interface FoundUpdate {
  rid: number;
  info: UpdateInfo;
}

export type UpdatePhase =
  | { phase: 'idle' }
  | { phase: 'checking' }
  | { phase: 'available'; info: UpdateInfo }
  | { phase: 'no_update' }
  | { phase: 'downloading'; info: UpdateInfo; received: number; total: number | null }
  | { phase: 'ready'; info: UpdateInfo; update: FoundUpdate }
  | { phase: 'installing' }
  | { phase: 'error'; code: UpdateErrorCode; message: string };

export const updateStore = createStore<UpdatePhase>({ phase: 'idle' });

export function classifyUpdateError(e: unknown): UpdateError {
  const message = errorText(e);
  const m = message.toLowerCase();
  let code: UpdateErrorCode = 'unknown';
  if (['signature', 'verify', 'minisign'].some((w) => m.includes(w))) code = 'signature_failed';
  else if (['network', 'fetch', 'connect', 'timeout', 'curl'].some((w) => m.includes(w))) code = 'network_failed';
  else if (m.includes('no_update_available')) code = 'no_update_available';
  return { code, message };
}

async function seal(eventType: string, payload: Record<string, unknown>): Promise<void> {
  void sealAuditEvent({ eventType, payloadHash: await digestJson(payload) });
}

interface CheckAnswer {
  rid: number;
  version: string;
  date?: string | null;
  body?: string | null;
}

function toFound(a: CheckAnswer): FoundUpdate {
  return { rid: a.rid, info: { version: a.version, notes: a.body ?? null, pubDate: a.date ?? null } };
}

export type SaveState = (state: RezeZadadoState) => Promise<unknown>;

function saveWithPending(state: RezeZadadoState, version: string | null, save: SaveState): void {
  // Ignored: the pending version only names the update after the next start; nothing shown now depends on it.
  void save({ ...state, preferences: { ...state.preferences, pendingUpdateVersion: version } }).catch(() => {});
}

// Asks for a newer release. Without the user's permission and unforced it
// makes no request at all. Answers the found release, or null.
export async function checkForUpdate(state: RezeZadadoState, force: boolean, save: SaveState): Promise<FoundUpdate | null> {
  if (!state.preferences.updateCheckEnabled && !force) return null;
  await seal('audit.app.update_check_started', { endpoint: UPDATE_ENDPOINT });
  let answer: CheckAnswer | null;
  try {
    answer = await invoke<CheckAnswer | null>('plugin:updater|check');
  } catch (e) {
    const err = classifyUpdateError(e);
    if (err.code === 'signature_failed') await seal('audit.app.update_signature_failed', { failureReason: err.message });
    throw err;
  }
  if (!answer) {
    await seal('audit.app.update_check_no_update', {});
    return null;
  }
  const found = toFound(answer);
  await seal('audit.app.update_available', { availableVersion: found.info.version, pubDate: found.info.pubDate });
  saveWithPending(state, found.info.version, save);
  return found;
}

export interface DownloadProgress {
  received: number;
  total: number | null;
}

// Downloads and verifies the release in the shell; the bytes stay there.
export async function downloadUpdate(onProgress: (p: DownloadProgress) => void): Promise<FoundUpdate> {
  let answer: CheckAnswer | null;
  try {
    answer = await invoke<CheckAnswer | null>('plugin:updater|check');
  } catch (e) {
    throw classifyUpdateError(e);
  }
  if (!answer) throw { code: 'no_update_available', message: 'no_update_available' } satisfies UpdateError;
  const found = toFound(answer);
  let received = 0;
  let total: number | null = null;
  const off = await listen<{ rid?: number; event?: string; data?: Record<string, unknown> }>(DOWNLOAD_PROGRESS_EVENT, (e) => {
    const p = e.payload;
    if (!p || p.rid !== found.rid) return;
    if (p.event === 'Started') {
      received = 0;
      total = typeof p.data?.contentLength === 'number' ? p.data.contentLength : null;
      onProgress({ received, total });
    } else if (p.event === 'Progress') {
      received += typeof p.data?.chunkLength === 'number' ? p.data.chunkLength : 0;
      onProgress({ received, total });
    }
  });
  try {
    await invoke('plugin:updater|download', { rid: found.rid });
  } catch (e) {
    const err = classifyUpdateError(e);
    if (err.code === 'signature_failed') {
      await seal('audit.app.update_signature_failed', { availableVersion: found.info.version, failureReason: err.message });
    }
    throw err;
  } finally {
    off();
  }
  return found;
}

export async function installUpdate(
  update: FoundUpdate,
  currentVersion: string,
  state: RezeZadadoState,
  save: SaveState,
  restart = true,
): Promise<void> {
  // Nothing is installed unless the confirmation is on the record.
  const confirmed = { availableVersion: update.info.version, confirmedAt: new Date().toISOString() };
  try {
    await sealAhead({ eventType: 'audit.app.update_install_confirmed', payloadHash: await digestJson(confirmed) });
  } catch (e) {
    throw { code: AUDIT_SEAL_FAILED, message: isAuditSealFailure(e) ? e.msg : errorText(e) } satisfies UpdateError;
  }
  saveWithPending(state, null, save);
  try {
    await invoke('plugin:updater|install', { rid: update.rid });
  } catch (e) {
    throw classifyUpdateError(e);
  }
  await seal('audit.app.update_installed', {
    previousVersion: currentVersion,
    newVersion: update.info.version,
    installedAt: new Date().toISOString(),
    signatureVerified: true,
  });
  if (restart) await invoke('plugin:process|restart');
}

function asUpdateError(e: unknown): UpdateError {
  if (e && typeof e === 'object' && 'code' in e && 'message' in e) {
    const r = e as UpdateError;
    return { code: r.code || 'unknown', message: r.message };
  }
  return classifyUpdateError(e);
}

// The phase transitions of the one update flow of the page.
export const updateFlow = {
  async check(state: RezeZadadoState, force: boolean, save: SaveState): Promise<FoundUpdate | null> {
    if (!state.preferences.updateCheckEnabled && !force) return null;
    updateStore.set({ phase: 'checking' });
    try {
      const found = await checkForUpdate(state, force, save);
      updateStore.set(found ? { phase: 'available', info: found.info } : { phase: 'no_update' });
      return found;
    } catch (e) {
      updateStore.set({ phase: 'error', ...asUpdateError(e) });
      return null;
    }
  },

  async download(): Promise<boolean> {
    const current = updateStore.get();
    if (current.phase !== 'available') return false;
    const info = current.info;
    updateStore.set({ phase: 'downloading', info, received: 0, total: null });
    try {
      const update = await downloadUpdate(({ received, total }) => {
        const s = updateStore.get();
        if (s.phase !== 'downloading') return;
        updateStore.set({ ...s, received, total: total ?? s.total });
      });
      updateStore.set({ phase: 'ready', info: update.info, update });
      return true;
    } catch (e) {
      updateStore.set({ phase: 'error', ...asUpdateError(e) });
      return false;
    }
  },

  // `restart: false` leaves the restart to the caller (the close that asked).
  async install(currentVersion: string, state: RezeZadadoState, save: SaveState, restart = true): Promise<boolean> {
    const current = updateStore.get();
    if (current.phase !== 'ready') return false;
    updateStore.set({ phase: 'installing' });
    try {
      await installUpdate(current.update, currentVersion, state, save, restart);
      return true;
    } catch (e) {
      updateStore.set({ phase: 'error', ...asUpdateError(e) });
      return false;
    }
  },

  dismiss(): void {
    const current = updateStore.get();
    if (current.phase === 'available') void seal('audit.app.update_declined', { availableVersion: current.info.version });
    updateStore.set({ phase: 'idle' });
  },
};

export function downloadPercent(received: number, total: number | null): number {
  if (!total || total <= 0) return 0;
  return Math.min(100, Math.round((received / total) * 100));
}
