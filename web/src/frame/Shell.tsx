import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useI18n } from '../i18n/I18n';
import { isRtl } from '../i18n/locales';
import { useStore } from '../lib/store';
import { Consent } from '../gates/Consent';
import { IdleDimmer } from '../gates/IdleDimmer';
import { LanguagePicker } from '../gates/LanguagePicker';
import { LockScreen } from '../gates/LockScreen';
import { ProfileCreation } from '../gates/ProfileCreation';
import { TelemetryHud, useVitalsPolling } from '../dashboard/TelemetryHud';
import { APP_VERSION } from '../lib/version';
import { runBootProbes, runtimeStore } from '../runtime/aiRuntime';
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
import { corpusStore } from '../stores/corpusStore';
import { personaStore } from '../stores/personaStore';
import { privacyStore } from '../stores/privacyStore';
import { sessionStore } from '../stores/sessionStore';
import { ToastHost } from '../toasts/ToastHost';
import { useUpdateCloseGuard } from '../updates/closeGuard';
import { updateFlow } from '../updates/updater';
import { BottomStrip, Inspector, MenuBar, Sidebar, TitleBar } from './Frame';
import { LegalViewer, type LegalDocKey } from './LegalViewer';
import { AUDIT_VIEWER_KEY, Later, modulePanel, preloadModule, viewerPanel, type ShellServices } from './modules';
import { moduleTitleKey } from './navigation';
import { ShutdownOverlay } from './ShutdownOverlay';
import { GateLayer } from './GateLayer';
import { GateContext, useShellKeys } from './keyboard';
import { CONSENT_APP_VERSION, isOnline, noticeText, rebuildState, type Notice } from './shellState';
import { takeBoot } from './boot';
import { firstScreen, useBoot, useCoreListeners } from './useBoot';
import { useIdleLock } from './useIdleLock';
import { useShellActions, type RuntimeTab } from './useShellActions';
import { useWindowGeometry } from './useWindowGeometry';
import { useFocusGuard } from './focusGuard';

export { CONSENT_APP_VERSION, rebuildState, type StoreValues } from './shellState';
export { OPEN_PRIVACY_FILTER_EVENT } from './useBoot';
export { DIMMER_AFTER_LOCK_MS, DIMMER_IDLE_MS } from './useIdleLock';
export { WINDOW_ACTION_UNAVAILABLE } from './useShellActions';
export { GEOMETRY_DEBOUNCE_MS } from './useWindowGeometry';

const FONT_SCALE: Record<string, number> = { sm: 0.92, lg: 1.08, xl: 1.16 };

// A notice of the runtime's status (the start-up probe's, the runtime
// panel's) reads the status as it is now, not as it was when it was posted:
// the store is updated by every later check.
const RUNTIME_STATUS_NOTICE = 'shell.runtime_status_notice';
const RUNTIME_STATUS_KEYS = 'ai_runtime.status.';

type Gate = 'language' | 'profile' | 'lock' | 'consent';

// The frame (menus, sidebar) is built once the state is loaded, and only
// after the gate in front of it has been drawn: at start the lock screen shows
// first and the frame is put together behind it. The module's panel waits for
// the gate to be passed (see `Shell`).
function useFrameAfterGate(hydrated: boolean, gated: boolean): boolean {
  const [shown, setShown] = useState(false);
  useEffect(() => {
    if (shown || !hydrated) return;
    if (!gated) {
      setShown(true);
      return;
    }
    let timer: ReturnType<typeof setTimeout> | undefined;
    const frame = requestAnimationFrame(() => {
      timer = setTimeout(() => setShown(true), 0);
    });
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [shown, hydrated, gated]);
  return shown;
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
  const [updateBadgeVersion, setUpdateBadgeVersion] = useState<string | null>(null);
  const [viewer, setViewerState] = useState<string | null>(null);
  // A failed verification stays on screen until the user has opened the vault viewer.
  const [tamperPending, setTamperPending] = useState(false);
  const setViewer = useCallback((next: string | null) => {
    if (next === AUDIT_VIEWER_KEY) setTamperPending(false);
    setViewerState(next);
  }, []);
  const [updateView, setUpdateView] = useState(false);
  const [legalDoc, setLegalDoc] = useState<LegalDocKey | null>(null);
  const [runtimeTab, setRuntimeTab] = useState<RuntimeTab>('local');
  const runtime = useStore(runtimeStore, (s) => s);
  const persona = useStore(personaStore, (s) => s);
  const activeSessionId = useStore(sessionStore, (s) => s.activeSessionId);
  const corpus = useStore(corpusStore, (s) => s);
  const privacy = useStore(privacyStore, (s) => s);
  const probesStarted = useRef(false);

  const prefs = state.preferences;
  const profileExists = state.profile.hasLocalCredential;
  const pending = hydrated && consentPending(state);
  const setPrefs = useCallback((patch: Partial<ShellPreferences>) => {
    setState((s) => ({ ...s, preferences: { ...s.preferences, ...patch } }));
  }, []);

  const rebuilt = useMemo(
    () => rebuildState(state, { locale, authStatus, runtime, persona, activeSessionId, corpus, privacy }),
    [state, locale, authStatus, runtime, persona, activeSessionId, corpus, privacy],
  );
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
    setUpdateBadgeVersion,
    onVaultTampered: () => setTamperPending(true),
  });
  const onOpenPrivacyFilter = useCallback(() => {
    setPrefs({ lastActiveModule: 'ai_runtime' });
    setRuntimeTab('privacy');
  }, [setPrefs]);
  useCoreListeners(setAuthStatus, onOpenPrivacyFilter);
  useWindowGeometry(hydrated, latest, setPrefs);

  // Nothing behind a gate runs: the frame is inert, and actions reached any
  // other way (shortcuts, late callbacks) are dropped. Before the state is
  // loaded the frame shows defaults; acting on them would overwrite the
  // stored state, so it waits as well.
  const gated = useRef(true);
  const { onAction: runAction, openModule } = useShellActions({
    latest,
    setState,
    setPrefs,
    setNotice,
    setViewer,
    setUpdateView,
    setLegalDoc,
    setRuntimeTab,
    lock: idle.lock,
  });
  const onAction = useCallback((id: string) => {
    if (!gated.current) runAction(id);
  }, [runAction]);

  // Runtime probes, once, as soon as a profile exists and the app is unlocked.
  const { locked, dimmed } = idle;
  useEffect(() => {
    if (!hydrated || locked || !profileExists || probesStarted.current) return;
    probesStarted.current = true;
    void runBootProbes(() => setNotice({ key: RUNTIME_STATUS_NOTICE }));
  }, [hydrated, locked, profileExists]);

  // Live vitals only while someone can see them.
  useVitalsPolling(hydrated && !locked && profileExists && !pending && runtime.telemetryHudEnabled);

  const installUpdate = useCallback(() => updateFlow.install(APP_VERSION, latest.current, saveAppState), []);
  useUpdateCloseGuard(installUpdate);

  // The core answers the state as it stored it; preferences held here are kept
  // so that a change whose save failed is not lost.
  const onProfileCreated = useCallback((result: ProfileCommandResult) => {
    setState((s) => ({ ...s, profile: result.state.profile }));
    setAuthStatus('consent_required');
  }, []);

  const { unlock: release } = idle;
  const unlock = useCallback(
    async (password: string) => {
      // The panel's code is fetched while the password is checked.
      preloadModule(latest.current.preferences.lastActiveModule);
      const result = await verifyLocalProfile(password);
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
  else if (locked) gate = 'lock';
  else if (pending) gate = 'consent';
  const frameInert = !hydrated || gate !== null;
  gated.current = frameInert;
  const frameShown = useFrameAfterGate(hydrated, gate !== null);
  // The module's panel (and its code) waits for the first gate to be passed:
  // the lock screen at start does not hold what it hides. A later lock keeps
  // the panel as it is.
  const [panelOpened, setPanelOpened] = useState(false);
  if (!frameInert && !panelOpened) setPanelOpened(true);
  useShellKeys(frameInert, onAction);
  useFocusGuard();

  const appearance = appearanceFromPreferences(prefs);
  const fontScale = (appearance.textScale / 100) * (FONT_SCALE[appearance.fontSize] ?? 1);
  const activeModule = prefs.lastActiveModule;
  const titleKey = moduleTitleKey(activeModule);
  const authLabel = pending ? t('auth.status.consent_required') : t(`auth.status.${authStatus}`);
  const Panel = modulePanel(activeModule);
  const Viewer = viewer !== null ? viewerPanel(viewer) : null;
  const services: ShellServices = {
    t,
    locale,
    setLocale,
    state,
    latest,
    setPrefs,
    setNotice,
    openModule,
    onAction,
    runtimeTab,
  };

  return (
    <div
      className="shell-frame"
      // Arabic and Hebrew read right to left: the whole frame mirrors.
      dir={isRtl(locale) ? 'rtl' : 'ltr'}
      lang={locale}
      data-theme={appearance.mode}
      data-font={appearance.fontFamily}
      data-font-size={appearance.fontSize}
      data-dyslexia={String(appearance.dyslexiaAssist)}
      data-reduced-motion={String(appearance.reducedMotion)}
      data-sidebar={prefs.sidebarOpen ? 'open' : 'closed'}
      data-inspector={prefs.inspectorOpen ? 'open' : 'closed'}
      style={{ ['--font-scale' as string]: String(fontScale) }}
    >
      <GateContext.Provider value={frameInert}>
        <div className="shell-frame__body" inert={frameInert} data-covered={gate !== null ? '' : undefined}>
          {frameShown && (
            <>
              <TitleBar
                t={t}
                updateBadgeVersion={updateBadgeVersion}
                onAction={onAction}
                onOpenUpdate={() => {
                  setUpdateView(true);
                  setViewer('menu.help.version_history');
                }}
              />
              <MenuBar t={t} onAction={onAction} />
              <div className="workspace">
                <Sidebar
                  t={t}
                  open={prefs.sidebarOpen}
                  activeModule={activeModule}
                  onToggle={() => onAction('view.toggleSidebar')}
                  onSelect={(id) => openModule(id)}
                />
                <main className="main-panel">
                  <div className="main-panel__toolbar">
                    <div>
                      <h1 className="main-panel__title" tabIndex={-1}>{t(titleKey)}</h1>
                      {tamperPending ? (
                        <p className="main-panel__notice main-panel__notice--tamper" role="alert">
                          {t('state.vault_tamper_notice')}{' '}
                          <button type="button" className="notice-action" onClick={() => onAction('tools.openAuditVault')}>
                            {t('tools.menu.open_audit_vault')}
                          </button>
                        </p>
                      ) : (
                        <p className="main-panel__notice" dir="auto">
                          {'key' in notice && (notice.key === RUNTIME_STATUS_NOTICE || notice.key.startsWith(RUNTIME_STATUS_KEYS))
                            ? t(`${RUNTIME_STATUS_KEYS}${runtime.localAiRuntime.status}`)
                            : noticeText(t, notice)}
                        </p>
                      )}
                    </div>
                    <div className="chat-mode" role="group" aria-label={t('chat.mode.label')}>
                      {(['local', 'web'] as const).map((mode) => (
                        <button
                          key={mode}
                          type="button"
                          className={`chat-mode__option${prefs.chatMode === mode ? ' chat-mode__option--active' : ''}`}
                          aria-pressed={prefs.chatMode === mode}
                          onClick={() => setPrefs({ chatMode: mode })}
                        >
                          {t(`chat.mode.${mode}`)}
                        </button>
                      ))}
                    </div>
                  </div>
                  <div className={`panel-body${activeModule === 'loquenta' ? ' panel-body--loquenta' : ''}`}>
                    {/* Keyed by module: a panel still being fetched leaves the body empty, not the last one hidden in it. */}
                    {panelOpened && (
                      <Later key={activeModule}>
                        <Panel {...services} moduleId={activeModule} titleKey={titleKey} />
                      </Later>
                    )}
                  </div>
                </main>
                <Inspector
                  t={t}
                  open={prefs.inspectorOpen}
                  onToggle={() => onAction('view.toggleInspector')}
                  chatMode={prefs.chatMode}
                  authLabel={authLabel}
                  themeMode={appearance.mode}
                  runtime={runtime}
                />
              </div>
              <BottomStrip
                t={t}
                onAction={onAction}
                hud={
                  profileExists ? (
                    <TelemetryHud
                      t={t}
                      profileId={state.profile.profileId}
                      onToggleHud={() => runtimeStore.update((r) => ({ ...r, telemetryHudEnabled: !r.telemetryHudEnabled }))}
                    />
                  ) : null
                }
              />
              {/* Viewers stay open across a lock but show only once the gate is passed. */}
              {!frameInert && Viewer !== null && viewer !== null && (
                <Viewer
                  {...services}
                  title={t(viewer)}
                  updateView={updateView}
                  installUpdate={installUpdate}
                  onClose={() => setViewer(null)}
                />
              )}
              {!frameInert && legalDoc !== null && <LegalViewer t={t} doc={legalDoc} onClose={() => setLegalDoc(null)} />}
              <ToastHost t={t} />
            </>
          )}
        </div>
      </GateContext.Provider>
      <GateLayer active={gate !== null}>
        {gate === 'lock' && <LockScreen t={t} displayName={state.profile.displayName} onUnlock={unlock} covered={dimmed} />}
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
        {gate === 'lock' && dimmed && <IdleDimmer t={t} onDismiss={idle.undim} />}
      </GateLayer>
      <ShutdownOverlay />
    </div>
  );
}
