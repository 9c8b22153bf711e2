import { useCallback, useEffect, useState } from 'react';
import { useI18n } from '../i18n/I18n';
import { Consent } from '../gates/Consent';
import { IdleDimmer } from '../gates/IdleDimmer';
import { LanguagePicker } from '../gates/LanguagePicker';
import { LockScreen } from '../gates/LockScreen';
import { ProfileCreation } from '../gates/ProfileCreation';
import type { TFunction } from '../i18n/translate';
import { appearanceFromPreferences, consentPending, type AuthStatus } from '../stores/appState';
import { ShutdownOverlay } from './ShutdownOverlay';
import { GateLayer } from './GateLayer';
import { GateContext } from './keyboard';
import { useFrameModule } from './frameLoader';
import { useShellState, type ShellState } from './useShellState';
import { useGateActions } from './useGateActions';
import { firstScreen, takeBoot, type BootRequests } from './boot';
import { useBoot, useCoreListeners } from './useBoot';
import { useIdleLock } from './useIdleLock';
import { useWindowGeometry } from './useWindowGeometry';
import { useFocusGuard } from './focusGuard';
import { installQuitKey } from './quitKey';
import { frameLook } from './frameLook';
import { openLinksInBrowser } from '../runtime/links';

export { CONSENT_APP_VERSION, rebuildState } from './shellState';
export { DIMMER_AFTER_LOCK_MS, DIMMER_IDLE_MS } from './useIdleLock';
export { GEOMETRY_DEBOUNCE_MS } from './useWindowGeometry';

type Gate = 'language' | 'profile' | 'lock' | 'consent';

// The gate in front of the frame: the first run's language and profile, then
// the lock, then the agreement.
function currentGate(hydrated: boolean, languageChosen: boolean, profileExists: boolean, locked: boolean, consent: boolean): Gate | null {
  if (hydrated && !languageChosen) return 'language';
  if (hydrated && !profileExists) return 'profile';
  if (locked) return 'lock';
  if (consent) return 'consent';
  return null;
}

// What the inspector says of the account: signed in means the local profile
// is open, and it is named (no account stands behind it); otherwise the state.
export function accountText(t: TFunction, status: AuthStatus, displayName: string): string {
  return status === 'signed_in_placeholder' ? displayName.trim() : t(`auth.status.${status}`);
}

export function Shell() {
  const { t, locale, setLocale } = useI18n();
  // The state asked for as the page started; when it is already in, the first
  // render draws the first screen from it.
  const [boot] = useState(takeBoot);
  const [first] = useState(() => (boot.loaded === null ? null : firstScreen(boot.loaded)));
  const shell = useShellState(first, locale);
  const { state, setState, hydrated, authStatus, setAuthStatus, setPrefs, latest } = shell;
  const prefs = state.preferences;
  const profileExists = state.profile.hasLocalCredential;
  const pending = hydrated && consentPending(state);

  const idle = useIdleLock({
    lockedAtStart: first?.locked ?? false,
    hydrated,
    profileExists,
    consentPending: pending,
    idleLockScreen: prefs.idleLockScreen,
    lockoutTimeoutMinutes: prefs.lockoutTimeout,
  });

  useShellWiring({ t, setLocale, shell, boot, bootedAtFirst: first !== null, lockAtStart: idle.lockAtStart });

  const gate = currentGate(hydrated, prefs.firstRunLanguageChosen, profileExists, idle.locked, pending);
  const frameInert = !hydrated || gate !== null;
  const { FrameBody, setLoaded } = useFrameModule(frameInert);
  const gateActions = useGateActions({
    latest,
    locale,
    setState,
    setAuthStatus,
    setFrame: setLoaded,
    release: idle.unlock,
  });

  useFocusGuard();
  // Also installed by the page's first script; here for a shell drawn without it.
  useEffect(installQuitKey, []);
  const appearance = appearanceFromPreferences(prefs);
  const look = frameLook(prefs, locale);
  const authLabel = accountText(t, pending ? 'consent_required' : authStatus, state.profile.displayName);

  return (
    <div className="shell-frame" {...look.attributes} style={{ ['--font-scale' as string]: look.fontScale }}>
      <GateContext.Provider value={frameInert}>
        <div className="shell-frame__body" inert={frameInert} data-covered={gate !== null ? '' : undefined}>
          {FrameBody && (
            <FrameBody
              t={t}
              locale={locale}
              setLocale={setLocale}
              shell={shell}
              idle={idle}
              inert={frameInert}
              consentPending={pending}
              authLabel={authLabel}
              themeMode={appearance.mode}
            />
          )}
        </div>
      </GateContext.Provider>
      <ShellGates
        gate={gate}
        t={t}
        locale={locale}
        setLocale={setLocale}
        displayName={state.profile.displayName}
        idle={idle}
        actions={gateActions}
        onLanguageChosen={() => setPrefs({ firstRunLanguageChosen: true })}
      />
      <ShutdownOverlay />
    </div>
  );
}

interface ShellGatesProps {
  gate: Gate | null;
  t: TFunction;
  locale: string;
  setLocale: (code: string) => void;
  displayName: string;
  idle: { dimmed: boolean; undim: () => void };
  actions: ReturnType<typeof useGateActions>;
  onLanguageChosen: () => void;
}

// The gate in front of the frame, if any: first-run language and profile, the
// lock screen with its idle dimmer, the agreement.
function ShellGates(p: ShellGatesProps) {
  const { gate, t, idle, actions } = p;
  return (
    <GateLayer active={gate !== null}>
      {gate === 'lock' && <LockScreen t={t} locale={p.locale} displayName={p.displayName} onUnlock={actions.unlock} covered={idle.dimmed} />}
      {gate === 'language' && <LanguagePicker locale={p.locale} setLocale={p.setLocale} t={t} onContinue={p.onLanguageChosen} />}
      {gate === 'profile' && <ProfileCreation t={t} onCreated={actions.onProfileCreated} />}
      {gate === 'consent' && <Consent t={t} onAccept={actions.acceptConsent} />}
      {gate === 'lock' && idle.dimmed && <IdleDimmer t={t} locale={p.locale} onDismiss={idle.undim} />}
    </GateLayer>
  );
}

interface WiringInput {
  t: TFunction;
  setLocale: (code: string) => void;
  shell: ShellState;
  boot: BootRequests;
  bootedAtFirst: boolean;
  lockAtStart: () => void;
}

// The start (the state, the vault's check) and what the core and the window
// tell the shell later: the auth status, a request to open the privacy filter,
// the window's geometry; and links the page opens.
function useShellWiring({ t, setLocale, shell, boot, bootedAtFirst, lockAtStart }: WiringInput) {
  const { setPrefs, setRuntimeTab, setAuthStatus, hydrated, latest, setVaultFinding } = shell;
  useBoot(boot, bootedAtFirst, {
    setLocale,
    setState: shell.setState,
    setHydrated: shell.setHydrated,
    lockAtStart,
    setAuthStatus,
    setNotice: shell.setNotice,
    onVaultFinding: setVaultFinding,
  });
  const onOpenPrivacyFilter = useCallback(() => {
    setPrefs({ lastActiveModule: 'ai_runtime' });
    setRuntimeTab('privacy');
  }, [setPrefs, setRuntimeTab]);
  useCoreListeners(setAuthStatus, onOpenPrivacyFilter);
  useWindowGeometry(hydrated, latest, setPrefs);
  useEffect(() => openLinksInBrowser(t), [t]);
}
