import type { TFunction } from '../i18n/translate';
import type { AiRuntimeState } from '../runtime/aiRuntime';
import { consentPending, type AuthStatus, type RezeZadadoState, type ShellPreferences } from '../stores/appState';
import type { CorpusStoreState } from '../stores/corpusStore';
import { customPersonaPaths, type PersonaStoreState } from '../stores/personaStore';
import type { PrivacyStoreState } from '../stores/privacyStore';

// The consent record keeps the agreement's own release number, not the application's.
export const CONSENT_APP_VERSION = '0.1.0';

export type Notice = { key: string; values?: Record<string, unknown> } | { text: string };

export const isOnline = () => (typeof navigator === 'undefined' ? true : navigator.onLine !== false);

export function noticeText(t: TFunction, n: Notice): string {
  return 'text' in n ? n.text : t(n.key, n.values);
}

export interface StoreValues {
  locale: string;
  authStatus: AuthStatus;
  runtime: AiRuntimeState;
  persona: PersonaStoreState;
  activeSessionId: string | null;
  corpus: CorpusStoreState;
  privacy: PrivacyStoreState;
}

// The whole state as the shell saves it: its own values, the runtime choices
// and the store values laid over the stored record.
export function rebuildState(state: RezeZadadoState, v: StoreValues): RezeZadadoState {
  const pending = consentPending(state);
  const preferences: ShellPreferences = {
    ...state.preferences,
    locale: v.locale,
    selectedLocalModel: v.runtime.selectedLocalModel,
    privacyFilterModel: v.runtime.privacyFilterModel,
    localModelSyncKeepAlive: v.runtime.localModelSyncKeepAlive,
    localModelSyncOnBoot: v.runtime.localModelSyncOnBoot,
    telemetryVisibility: v.runtime.telemetryVisibility,
    telemetryHudEnabled: v.runtime.telemetryHudEnabled,
    activePersonaId: v.persona.activePersonaId,
    customPersonaPaths: customPersonaPaths(v.persona),
    activeSessionId: v.activeSessionId,
    activeCorpusId: v.corpus.activeCorpusId,
    ragEnabledForActiveSession: v.corpus.ragEnabledForActiveSession,
    privacyFilter: v.privacy.isHydrated ? v.privacy.privacyFilter : state.preferences.privacyFilter,
  };
  const profile = state.profile.hasLocalCredential
    ? { ...state.profile, authStatus: pending ? ('consent_required' as const) : v.authStatus }
    : state.profile;
  return { ...state, profile, preferences };
}
