import { invoke } from '../ipc';
import { createStore } from '../lib/store';

export interface SessionListEntry {
  id: string;
  metaRaw: string;
}

export interface SessionStoreState {
  isHydrating: boolean;
  active: SessionListEntry[];
  archive: SessionListEntry[];
  currentSessionId: string | null;
}

export const sessionStore = createStore<SessionStoreState>({
  isHydrating: false,
  active: [],
  archive: [],
  currentSessionId: null,
});

export const SESSION_LOADED_EVENT = 'loquenta:session-loaded';

function parseLines(lines: string[]): unknown[] {
  const out: unknown[] = [];
  for (const line of lines) {
    try {
      out.push(JSON.parse(line));
    } catch {
      // A torn line is skipped; the rest of the transcript still loads.
    }
  }
  return out;
}

export async function hydrateSessions(activeSessionId: string | null): Promise<void> {
  sessionStore.set({ ...sessionStore.get(), isHydrating: true, currentSessionId: activeSessionId });
  try {
    await invoke('sessions_init_dir');
  } catch {
    // The listing below reports what is there either way.
  }
  let active: SessionListEntry[];
  let archive: SessionListEntry[];
  try {
    [active, archive] = await Promise.all([
      invoke<SessionListEntry[]>('sessions_list_active'),
      invoke<SessionListEntry[]>('sessions_list_archive'),
    ]);
  } catch {
    sessionStore.update((s) => ({ ...s, isHydrating: false }));
    return;
  }
  const found = activeSessionId !== null && active.some((e) => e.id === activeSessionId);
  sessionStore.set({ isHydrating: false, active, archive, currentSessionId: found ? activeSessionId : null });
  if (!found || activeSessionId === null) return;
  try {
    const lines = await invoke<string[]>('sessions_load', { id: activeSessionId, scope: 'active' });
    window.dispatchEvent(
      new CustomEvent(SESSION_LOADED_EVENT, {
        detail: { sessionId: activeSessionId, messages: parseLines(lines), clearInput: false },
      }),
    );
  } catch {
    // The session stays listed; the chat view opens empty.
  }
}
