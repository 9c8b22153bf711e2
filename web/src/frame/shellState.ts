import type { TFunction } from '../i18n/translate';
import { consentPending, type AuthStatus, type RezeZadadoState, type ShellPreferences } from '../stores/appState';

// The consent record keeps the agreement's own release number, not the application's.
export const CONSENT_APP_VERSION = '0.1.0';

export type Notice = { key: string; values?: Record<string, unknown> } | { text: string };

export const isOnline = () => (typeof navigator === 'undefined' ? true : navigator.onLine !== false);

export function noticeText(t: TFunction, n: Notice): string {
  return 'text' in n ? n.text : t(n.key, n.values);
}

export interface ShellValues {
  locale: string;
  authStatus: AuthStatus;
  // The stores' values the state keeps among its preferences, once the
  // stores hold them (FrameBody.tsx); until then the stored ones stand.
  stores: Partial<ShellPreferences> | null;
}

// The whole state as the shell saves it: its own values and the stores'
// values laid over the stored record.
export function rebuildState(state: RezeZadadoState, v: ShellValues): RezeZadadoState {
  const pending = consentPending(state);
  const preferences: ShellPreferences = { ...state.preferences, ...v.stores, locale: v.locale };
  const profile = state.profile.hasLocalCredential
    ? { ...state.profile, authStatus: pending ? ('consent_required' as const) : v.authStatus }
    : state.profile;
  return { ...state, profile, preferences };
}
