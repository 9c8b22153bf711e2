import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useI18n } from '../i18n/I18n';
import { Consent } from '../gates/Consent';
import { IdleDimmer } from '../gates/IdleDimmer';
import { LanguagePicker } from '../gates/LanguagePicker';
import { LockScreen } from '../gates/LockScreen';
import { ProfileCreation } from '../gates/ProfileCreation';
import {
  appearanceFromPreferences,
  CONSENT_VERSION,
  consentPending,
  defaultState,
  type AuthStatus,
  type ConsentCheckboxes,
  type ConsentRecord,
  type RezeZadadoState,
  type ShellPreferences,
} from '../stores/appState';
import { saveAppState, sealAuditEvent, verifyLocalProfile, type ProfileCommandResult } from '../stores/appCommands';
import { ShutdownOverlay } from './ShutdownOverlay';
import { GateLayer } from './GateLayer';
import { GateContext } from './keyboard';
import { CONSENT_APP_VERSION, isOnline, rebuildState, type Notice } from './shellState';
import { firstScreen, takeBoot } from './boot';
import { useBoot, useCoreListeners } from './useBoot';
import { useIdleLock } from './useIdleLock';
import { useWindowGeometry } from './useWindowGeometry';
import { useFocusGuard } from './focusGuard';
import { frameLook } from './frameLook';
import { openLinksInBrowser } from '../runtime/links';
import type { RuntimeTab } from './useShellActions';

export { CONSENT_APP_VERSION, rebuildState } from './shellState';
export { OPEN_PRIVACY_FILTER_EVENT } from './useBoot';
export { DIMMER_AFTER_LOCK_MS, DIMMER_IDLE_MS } from './useIdleLock';
export { GEOMETRY_DEBOUNCE_MS } from './useWindowGeometry';

type Gate = 'language' | 'profile' | 'lock' | 'consent';

// The frame (menus, side rails, panels, viewers, toasts, the telemetry HUD)
// and everything only it uses are a part of the page of their own: the lock
// screen at start neither parses nor builds what it hides. The part is
// fetched as the first gate is being passed (the password is checked for a
// while) and the frame is built once it is.
type FrameModule = typeof import('./FrameBody');
let frameModule: FrameModule | null = null;
const loadFrame = (): Promise<FrameModule> => import('./FrameBody').then((m) => (frameModule = m));

// Fetches the frame's part ahead, and the panel of the module named once it is in.
function preloadFrame(module: () => string): Promise<FrameModule | null> {
  return loadFrame().then(
    (frame) => {
      frame.preloadModule(module());
      return frame;
    },
    () => null,
  );
}

export function Shell() {
  const { t, locale, setLocale } = useI18n();
  // The state asked for as the page started; when it is already in, the first
  // render draws the first screen from it.
  const [boot] = useState(takeBoot);
  const [first] = useState(() => (boot.loaded === null ? null : firstScreen(boot.loaded)));
  const [state, setState] = useState<RezeZadadoState>(first?.state ?? defaultState);
  const [hydrated, setHydrated] = useState(first !== null);
  const [authStatus, setAuthStatus] = useState<AuthStatus>(() => first?.authStatus ?? (isOnline() ? 'signed_out' : 'offline'));
  const [notice, setNotice] = useState<Notice>({ key: 'shell.ready_notice' });
  // A failed verification stays on screen until the user has opened the vault viewer.
  const [tamperPending, setTamperPending] = useState(false);
  const onVaultOpened = useCallback(() => setTamperPending(false), []);
  const [runtimeTab, setRuntimeTab] = useState<RuntimeTab>('local');
  // The stores' values the saved state keeps; until the frame has readied the
  // stores, the stored values are kept as they are.
  const [storePrefs, setStorePrefs] = useState<Partial<ShellPreferences> | null>(null);
  // The frame's part, once it is in.
  const [frame, setFrame] = useState<FrameModule | null>(() => frameModule);

  const prefs = state.preferences;
  const profileExists = state.profile.hasLocalCredential;
  const pending = hydrated && consentPending(state);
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

  const idle = useIdleLock({
    lockedAtStart: first?.locked ?? false,
    hydrated,
    profileExists,
    consentPending: pending,
    idleLockScreen: prefs.idleLockScreen,
    lockoutTimeoutMinutes: prefs.lockoutTimeout,
  });

  useBoot(boot, first !== null, {
    setLocale,
    setState,
    setHydrated,
    lockAtStart: idle.lockAtStart,
    setAuthStatus,
    setNotice,
    onVaultTampered: () => setTamperPending(true),
  });
  const onOpenPrivacyFilter = useCallback(() => {
    setPrefs({ lastActiveModule: 'ai_runtime' });
    setRuntimeTab('privacy');
  }, [setPrefs]);
  useCoreListeners(setAuthStatus, onOpenPrivacyFilter);
  useWindowGeometry(hydrated, latest, setPrefs);
  useEffect(() => openLinksInBrowser(t), [t]);

  // The core answers the state as it stored it; preferences held here are kept
  // so that a change whose save failed is not lost.
  const onProfileCreated = useCallback((result: ProfileCommandResult) => {
    // The frame's code and the panel's are fetched while the agreement is read.
    void preloadFrame(() => latest.current.preferences.lastActiveModule);
    setState((s) => ({ ...s, profile: result.state.profile }));
    setAuthStatus('consent_required');
  }, []);

  const { unlock: release } = idle;
  const unlock = useCallback(
    async (password: string) => {
      // The frame's code and the panel's are fetched while the password is
      // checked; the lock screen gives way to the frame drawn at once.
      const frameLoad = preloadFrame(() => latest.current.preferences.lastActiveModule);
      const result = await verifyLocalProfile(password);
      const loaded = await frameLoad;
      if (loaded) setFrame(() => loaded);
      setState((s) => ({ ...s, profile: result.state.profile, consent: result.state.consent }));
      setAuthStatus(result.state.consent?.version === CONSENT_VERSION ? 'signed_in_placeholder' : 'consent_required');
      release();
      void sealAuditEvent({
        eventType: 'audit.session.unlocked',
        profileId: result.state.profile.profileId,
        riskTier: 'medium',
        approved: true,
      });
    },
    [release],
  );

  const acceptConsent = useCallback(
    (boxes: ConsentCheckboxes) => {
      const status: AuthStatus = isOnline() ? 'signed_out' : 'offline';
      const checkboxes: ConsentCheckboxes = {
        aiDisclosure: boxes.aiDisclosure,
        localProcessing: boxes.localProcessing,
        externalApiRedaction: boxes.externalApiRedaction,
        executionRisks: boxes.executionRisks,
        rightsAcknowledged: boxes.rightsAcknowledged,
      };
      const current = latest.current;
      const record: ConsentRecord = {
        version: CONSENT_VERSION,
        userId: current.profile.profileId,
        acceptedAt: new Date().toISOString(),
        locale,
        appVersion: CONSENT_APP_VERSION,
        checkboxes,
      };
      setState((s) => ({ ...s, consent: record, profile: { ...s.profile, authStatus: status } }));
      setAuthStatus(status);
      void sealAuditEvent({
        eventType: 'audit.consent.accepted',
        profileId: current.profile.profileId,
        // The acceptance itself is recorded, readable, in the hash field.
        payloadHash: JSON.stringify({ version: CONSENT_VERSION, checkboxes }),
        riskTier: 'medium',
        approved: true,
      });
    },
    [locale],
  );

  let gate: Gate | null = null;
  if (hydrated && !prefs.firstRunLanguageChosen) gate = 'language';
  else if (hydrated && !profileExists) gate = 'profile';
  else if (idle.locked) gate = 'lock';
  else if (pending) gate = 'consent';
  const frameInert = !hydrated || gate !== null;
  // The frame is built once the first gate is passed (at once when none is
  // shown), and kept across a later lock, its panel and viewers as they are.
  const [frameOpened, setFrameOpened] = useState(false);
  if (!frameInert && !frameOpened) setFrameOpened(true);
  useEffect(() => {
    if (frameOpened && frame === null) void loadFrame().then((m) => setFrame(() => m));
  }, [frameOpened, frame]);
  const FrameBody = frame?.default;
  useFocusGuard();

  const appearance = appearanceFromPreferences(prefs);
  const look = frameLook(prefs, locale);
  const authLabel = pending ? t('auth.status.consent_required') : t(`auth.status.${authStatus}`);

  return (
    <div className="shell-frame" {...look.attributes} style={{ ['--font-scale' as string]: look.fontScale }}>
      <GateContext.Provider value={frameInert}>
        <div className="shell-frame__body" inert={frameInert} data-covered={gate !== null ? '' : undefined}>
          {frameOpened && FrameBody && (
            <FrameBody
              t={t}
              locale={locale}
              setLocale={setLocale}
              state={state}
              latest={latest}
              setState={setState}
              setPrefs={setPrefs}
              notice={notice}
              setNotice={setNotice}
              tamperPending={tamperPending}
              onVaultOpened={onVaultOpened}
              runtimeTab={runtimeTab}
              setRuntimeTab={setRuntimeTab}
              inert={frameInert}
              locked={idle.locked}
              consentPending={pending}
              authLabel={authLabel}
              themeMode={appearance.mode}
              lock={idle.lock}
              onStores={setStorePrefs}
            />
          )}
        </div>
      </GateContext.Provider>
      <GateLayer active={gate !== null}>
        {gate === 'lock' && <LockScreen t={t} displayName={state.profile.displayName} onUnlock={unlock} covered={idle.dimmed} />}
        {gate === 'language' && (
          <LanguagePicker
            locale={locale}
            setLocale={setLocale}
            t={t}
            onContinue={() => setPrefs({ firstRunLanguageChosen: true })}
          />
        )}
        {gate === 'profile' && <ProfileCreation t={t} onCreated={onProfileCreated} />}
        {gate === 'consent' && <Consent t={t} onAccept={acceptConsent} />}
        {gate === 'lock' && idle.dimmed && <IdleDimmer t={t} onDismiss={idle.undim} />}
      </GateLayer>
      <ShutdownOverlay />
    </div>
  );
}
