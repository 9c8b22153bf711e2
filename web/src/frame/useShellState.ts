import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { defaultState, type AuthStatus, type RezeZadadoState, type ShellPreferences } from '../stores/appState';
import { saveAppState } from '../stores/appCommands';
import type { FirstScreen } from './boot';
import { isOnline, rebuildState, type Notice } from './shellState';
import type { RuntimeTab } from './useShellActions';

// The application state the shell holds and saves: the state as the core last
// answered it, the shell's own auth status, and the stores' values the saved
// state keeps. `latest` is the state as it would be saved now. Beside it, what
// the shell shows of its own: the notice line, a vault finding not yet seen,
// the runtime panel's tab.
export function useShellState(first: FirstScreen | null, locale: string) {
  const [state, setState] = useState<RezeZadadoState>(first?.state ?? defaultState);
  const [hydrated, setHydrated] = useState(first !== null);
  const [authStatus, setAuthStatus] = useState<AuthStatus>(() => first?.authStatus ?? (isOnline() ? 'signed_out' : 'offline'));
  // The stores' values the saved state keeps; until the frame has readied the
  // stores, the stored values are kept as they are.
  const [storePrefs, setStorePrefs] = useState<Partial<ShellPreferences> | null>(null);
  const [notice, setNotice] = useState<Notice>({ key: 'shell.ready_notice' });
  // A failed verification, or one that could not be made, stays on screen
  // until the user has opened the vault viewer.
  const [vaultFinding, setVaultFinding] = useState<Notice | null>(null);
  const onVaultOpened = useCallback(() => setVaultFinding(null), []);
  const [runtimeTab, setRuntimeTab] = useState<RuntimeTab>('local');
  const setPrefs = useCallback((patch: Partial<ShellPreferences>) => {
    setState((s) => ({ ...s, preferences: { ...s.preferences, ...patch } }));
  }, []);

  const rebuilt = useMemo(() => rebuildState(state, { locale, authStatus, stores: storePrefs }), [state, locale, authStatus, storePrefs]);
  // The shell's own auth status is tracked even while consent masks it in the profile.
  const rebuiltKey = JSON.stringify([rebuilt, authStatus]);
  const latest = useRef(rebuilt);
  latest.current = rebuilt;

  // Once hydrated, every change of a value the shell writes saves the whole state.
  useEffect(() => {
    if (hydrated) void saveAppState(latest.current);
  }, [hydrated, rebuiltKey]);

  return {
    ...{ state, setState, hydrated, setHydrated, authStatus, setAuthStatus, setStorePrefs, setPrefs, latest },
    ...{ notice, setNotice, vaultFinding, setVaultFinding, onVaultOpened, runtimeTab, setRuntimeTab },
  };
}

export type ShellState = ReturnType<typeof useShellState>;
