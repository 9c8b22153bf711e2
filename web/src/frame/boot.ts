import { activeLocales, FALLBACK_LOCALE } from '../i18n/locales';
import { storedLocale, webviewLocale } from '../i18n/translate';
import type { AuthStatus, RezeZadadoState } from '../stores/appState';
import { loadAppState, runSelfHealing, type SelfHealingReport } from '../stores/appCommands';
import { isOnline } from './shellState';

// The requests the page's start makes of the core. This module comes with the
// page's first, small script: the questions leave before the rest of the
// page's code is read, and the answers wait for it.
export interface BootRequests {
  healing: Promise<SelfHealingReport | null>;
  state: Promise<RezeZadadoState>;
  // The stored state once it is in and the stores have been readied from it.
  loaded: RezeZadadoState | null;
}

let early: BootRequests | null = null;

const askCore = (): BootRequests => ({ healing: runSelfHealing(), state: loadAppState(), loaded: null });

// The first screen waits for the stored state: the page asks for it (and for
// the repair before it) as soon as its script runs, so the core answers while
// the rest of the page and the translation tables arrive. The shell takes
// these answers once; a later shell asks again.
export function startBoot(): BootRequests {
  return (early ??= askCore());
}

export function takeBoot(): BootRequests {
  const requests = early ?? askCore();
  early = null;
  return requests;
}

// The stored choice wins. On a first run, before any choice was made, the
// picker opens on the webview's language when it is one the user could pick,
// rather than on the defaults' English.
export function startLocale(loaded: RezeZadadoState): string {
  const p = loaded.preferences;
  if (loaded.profile.hasLocalCredential || p.firstRunLanguageChosen || p.locale !== FALLBACK_LOCALE) return p.locale;
  const stored = storedLocale();
  if (stored !== null) return stored;
  const webview = webviewLocale();
  return webview !== null && activeLocales.some((l) => l.code === webview) ? webview : p.locale;
}

// What the first screen shows of the stored state.
export interface FirstScreen {
  state: RezeZadadoState;
  authStatus: AuthStatus;
  locale: string;
  locked: boolean;
}

export function firstScreen(loaded: RezeZadadoState): FirstScreen {
  const p = loaded.preferences;
  const locked = loaded.profile.hasLocalCredential;
  return {
    // A profile implies the language was chosen; never show the picker again.
    state: locked && !p.firstRunLanguageChosen ? { ...loaded, preferences: { ...p, firstRunLanguageChosen: true } } : loaded,
    authStatus: isOnline() ? loaded.profile.authStatus : 'offline',
    locale: startLocale(loaded),
    locked,
  };
}

// The stored state, once it is in. The stores take their values from it when
// the frame is first built (FrameBody.tsx): the gates do not show them.
export function keepLoaded(requests: BootRequests, loaded: RezeZadadoState): void {
  requests.loaded ??= loaded;
}

// Waits for the stored state asked for at start: the shell drawn after this
// draws the first screen (the lock screen, a gate) in its first render,
// without an empty one before it.
export async function bootLoaded(): Promise<FirstScreen> {
  const requests = startBoot();
  const loaded = await requests.state;
  keepLoaded(requests, loaded);
  return firstScreen(loaded);
}
