import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useI18n } from '../i18n/I18n';
import type { TFunction } from '../i18n/translate';
import { bridge, invoke, listen, WINDOW_MOVED_EVENT, WINDOW_RESIZED_EVENT, windowCommands } from '../ipc';
import { useStore } from '../lib/store';
import { Consent } from '../gates/Consent';
import { IdleDimmer } from '../gates/IdleDimmer';
import { LanguagePicker } from '../gates/LanguagePicker';
import { LockScreen } from '../gates/LockScreen';
import { ProfileCreation } from '../gates/ProfileCreation';
import { hydrateRuntimeFromPreferences, runBootProbes, runtimeStore, type AiRuntimeState } from '../runtime/aiRuntime';
import { Dashboard } from '../dashboard/Dashboard';
import { TelemetryHud, useVitalsPolling } from '../dashboard/TelemetryHud';
import { SettingsPanel } from '../settings/SettingsPanel';
import { useUpdateCloseGuard } from '../updates/closeGuard';
import { updateFlow } from '../updates/updater';
import { VersionHistoryPanel } from '../updates/VersionHistoryPanel';
import { APP_VERSION } from '../lib/version';
import {
  appearanceFromPreferences,
  appearanceToPreferences,
  CONSENT_VERSION,
  consentPending,
  defaultState,
  type AuthStatus,
  type ConsentCheckboxes,
  type ConsentRecord,
  type RezeZadadoState,
  type ShellPreferences,
} from '../state/appState';
import {
  loadAppState,
  runSelfHealing,
  saveAppState,
  sealAuditEvent,
  verifyLocalProfile,
  verifyVault,
  type ProfileCommandResult,
} from '../state/commands';
import { corpusStore, hydrateCorpora, type CorpusStoreState } from '../stores/corpusStore';
import { customPersonaPaths, hydratePersonas, personaStore, type PersonaStoreState } from '../stores/personaStore';
import { PersonasModule } from '../personas/PersonasModule';
import { AuditVaultModal } from '../vault/AuditVaultModal';
import { InteractionLogModal } from '../vault/InteractionLogModal';
import { hydratePrivacyFilter, privacyStore, type PrivacyStoreState } from '../stores/privacyStore';
import { hydrateSessions, sessionStore } from '../stores/sessionStore';
import { ToastHost } from '../toasts/ToastHost';
import { BottomStrip, Inspector, MenuBar, ModulePlaceholder, PlaceholderViewer, Sidebar, TitleBar } from './Frame';
import { LegalViewer, type LegalDocKey } from './LegalViewer';
import { moduleTitleKey, PANEL_MODULES } from './navigation';
import { listenForShutdown } from './shutdown';
import { ShutdownOverlay } from './ShutdownOverlay';

// The consent record keeps the agreement's own release number, not the application's.
export const CONSENT_APP_VERSION = '0.1.0';
export const WINDOW_ACTION_UNAVAILABLE = 'This window action is available only inside the desktop shell.';
export const GEOMETRY_DEBOUNCE_MS = 500;
export const DIMMER_IDLE_MS = 3000;
export const DIMMER_AFTER_LOCK_MS = 250;
export const OPEN_PRIVACY_FILTER_EVENT = 'zarn:open-privacy-filter';
const AUDIT_VIEWER = 'tools.menu.open_audit_vault';
const INTERACTION_VIEWER = 'tools.menu.open_interaction_log';
const ACTIVITY_EVENTS = ['pointerdown', 'keydown', 'mousemove', 'wheel', 'touchstart'] as const;

type Notice = { key: string; values?: Record<string, unknown> } | { text: string };

const isOnline = () => (typeof navigator === 'undefined' ? true : navigator.onLine !== false);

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

function noticeText(t: TFunction, n: Notice): string {
  return 'text' in n ? n.text : t(n.key, n.values);
}

const FONT_SCALE: Record<string, number> = { sm: 0.92, lg: 1.08, xl: 1.16 };

export function Shell() {
  const { t, locale, setLocale } = useI18n();
  const [state, setState] = useState<RezeZadadoState>(defaultState);
  const [hydrated, setHydrated] = useState(false);
  const [locked, setLocked] = useState(false);
  const [dimmed, setDimmed] = useState(false);
  const [authStatus, setAuthStatus] = useState<AuthStatus>(() => (isOnline() ? 'signed_out' : 'offline'));
  const [notice, setNotice] = useState<Notice>({ key: 'shell.ready_notice' });
  const [updateBadgeVersion, setUpdateBadgeVersion] = useState<string | null>(null);
  const [viewer, setViewer] = useState<string | null>(null);
  // A failed verification stays on screen until the user has opened the vault viewer.
  const [tamperPending, setTamperPending] = useState(false);
  const [updateView, setUpdateView] = useState(false);
  const [legalDoc, setLegalDoc] = useState<LegalDocKey | null>(null);
  const [, setRuntimeTab] = useState<'local' | 'providers' | 'catalog' | 'privacy'>('local');
  const runtime = useStore(runtimeStore, (s) => s);
  const persona = useStore(personaStore, (s) => s);
  const activeSessionId = useStore(sessionStore, (s) => s.currentSessionId);
  const corpus = useStore(corpusStore, (s) => s);
  const privacy = useStore(privacyStore, (s) => s);
  const lockedRecently = useRef(false);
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

  // Boot: repair, load, hydrate the stores, then the gates take over.
  useEffect(() => {
    let cancelled = false;
    void (async () => {
      const healing = await runSelfHealing();
      if (healing && healing.warnings.length > 0) setNotice({ key: 'state.self_healing_warning' });
      else if (healing?.repaired) setNotice({ key: 'state.self_healing_repaired' });
      const loaded = await loadAppState();
      if (cancelled) return;
      const p = loaded.preferences;
      hydrateRuntimeFromPreferences(p);
      void hydratePersonas(p.activePersonaId);
      void hydrateSessions(p.activeSessionId);
      void hydrateCorpora(p.activeCorpusId, p.ragEnabledForActiveSession);
      void hydratePrivacyFilter(p.privacyFilter);
      setAuthStatus(isOnline() ? loaded.profile.authStatus : 'offline');
      setLocale(p.locale);
      let next = loaded;
      if (loaded.profile.hasLocalCredential) {
        setLocked(true);
        setDimmed(false);
        // A profile implies the language was chosen; never show the picker again.
        if (!p.firstRunLanguageChosen) next = { ...loaded, preferences: { ...p, firstRunLanguageChosen: true } };
      }
      setState(next);
      setHydrated(true);
      if (p.pendingUpdateVersion !== null) setUpdateBadgeVersion(p.pendingUpdateVersion);
      const updateCheck = updateFlow.check(next, false, saveAppState).then((found) => {
        if (!cancelled && found) setUpdateBadgeVersion(found.info.version);
      });
      const vault = verifyVault().then((clean) => {
        if (clean || cancelled) return;
        setNotice({ key: 'state.vault_tamper_notice' });
        setTamperPending(true);
        void sealAuditEvent({
          eventType: 'audit.vault.tamper_detected',
          profileId: next.profile.profileId,
          riskTier: 'high',
          approved: false,
        });
      });
      await Promise.all([updateCheck, vault]);
    })();
    return () => {
      cancelled = true;
    };
    // Boot runs once per page.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // Listeners the core may address at once; the shell is told when they are attached.
  useEffect(() => {
    let off: (() => void) | null = null;
    let gone = false;
    void listenForShutdown().then((u) => {
      if (gone) u();
      else off = u;
      bridge()?.ready();
      document.body.dataset.ready = '1';
    });
    const onOffline = () => setAuthStatus('offline');
    const onOnline = () => setAuthStatus((s) => (s === 'offline' ? 'signed_out' : s));
    const onPrivacy = () => {
      setPrefs({ lastActiveModule: 'ai_runtime' });
      setRuntimeTab('privacy');
    };
    window.addEventListener('offline', onOffline);
    window.addEventListener('online', onOnline);
    window.addEventListener(OPEN_PRIVACY_FILTER_EVENT, onPrivacy);
    return () => {
      gone = true;
      off?.();
      window.removeEventListener('offline', onOffline);
      window.removeEventListener('online', onOnline);
      window.removeEventListener(OPEN_PRIVACY_FILTER_EVENT, onPrivacy);
    };
  }, [setPrefs]);

  // Window geometry: restored once at hydration, then tracked.
  useEffect(() => {
    if (!hydrated) return;
    const { windowWidth: w, windowHeight: h, windowX: x, windowY: y } = latest.current.preferences;
    void (async () => {
      try {
        if (w !== null && h !== null) await invoke(windowCommands.setSize, { width: w, height: h });
        if (x !== null && y !== null) await invoke(windowCommands.setPosition, { x, y });
      } catch {
        // Outside the desktop shell there is no window to restore.
      }
    })();
    let timer: number | undefined;
    const capture = async () => {
      try {
        const [size, pos, scale] = await Promise.all([
          invoke<{ width: number; height: number }>(windowCommands.innerSize),
          invoke<{ x: number; y: number }>(windowCommands.outerPosition),
          invoke<number>(windowCommands.scaleFactor),
        ]);
        const f = typeof scale === 'number' && scale > 0 ? scale : 1;
        // Whole logical pixels: the stored record holds integers.
        setPrefs({
          windowWidth: Math.round(size.width / f),
          windowHeight: Math.round(size.height / f),
          windowX: Math.round(pos.x / f),
          windowY: Math.round(pos.y / f),
        });
      } catch {
        // Geometry is a convenience; a failed reading keeps the stored one.
      }
    };
    const onChange = () => {
      window.clearTimeout(timer);
      timer = window.setTimeout(() => void capture(), GEOMETRY_DEBOUNCE_MS);
    };
    const offs: Promise<() => void>[] = [listen(WINDOW_RESIZED_EVENT, onChange), listen(WINDOW_MOVED_EVENT, onChange)];
    window.addEventListener('resize', onChange);
    return () => {
      window.clearTimeout(timer);
      window.removeEventListener('resize', onChange);
      for (const o of offs) void o.then((u) => u());
    };
  }, [hydrated, setPrefs]);

  const lock = useCallback(() => {
    lockedRecently.current = true;
    setLocked(true);
    setDimmed(false);
  }, []);

  // Automatic lock after the chosen idle time.
  const idleArmed = hydrated && !locked && profileExists && !pending && prefs.idleLockScreen && prefs.lockoutTimeout > 0;
  useEffect(() => {
    if (!idleArmed) return;
    const ms = prefs.lockoutTimeout * 60000;
    let timer = window.setTimeout(lock, ms);
    const restart = () => {
      window.clearTimeout(timer);
      timer = window.setTimeout(lock, ms);
    };
    for (const e of ACTIVITY_EVENTS) window.addEventListener(e, restart, { passive: true });
    return () => {
      window.clearTimeout(timer);
      for (const e of ACTIVITY_EVENTS) window.removeEventListener(e, restart);
    };
  }, [idleArmed, prefs.lockoutTimeout, prefs.idleLockScreen, lock]);

  // The dimmer covers an untouched lock screen.
  const dimmerRuns = hydrated && locked && !dimmed && profileExists;
  useEffect(() => {
    if (!dimmerRuns) return;
    const first = lockedRecently.current ? DIMMER_AFTER_LOCK_MS : DIMMER_IDLE_MS;
    lockedRecently.current = false;
    let timer = window.setTimeout(() => setDimmed(true), first);
    const restart = () => {
      window.clearTimeout(timer);
      timer = window.setTimeout(() => setDimmed(true), DIMMER_IDLE_MS);
    };
    for (const e of ACTIVITY_EVENTS) window.addEventListener(e, restart, { passive: true });
    return () => {
      window.clearTimeout(timer);
      for (const e of ACTIVITY_EVENTS) window.removeEventListener(e, restart);
    };
  }, [dimmerRuns]);

  // Runtime probes, once, as soon as a profile exists and the app is unlocked.
  useEffect(() => {
    if (!hydrated || locked || !profileExists || probesStarted.current) return;
    probesStarted.current = true;
    void runBootProbes((status) => setNotice({ key: `ai_runtime.status.${status}` }));
  }, [hydrated, locked, profileExists]);

  // Live vitals only while someone can see them.
  useVitalsPolling(hydrated && !locked && profileExists && !pending && runtime.telemetryHudEnabled);

  const installUpdate = useCallback(() => updateFlow.install(APP_VERSION, latest.current, saveAppState), []);
  useUpdateCloseGuard(installUpdate);

  const windowOp = useCallback(async (run: () => Promise<unknown>) => {
    try {
      await run();
    } catch {
      setNotice({ text: WINDOW_ACTION_UNAVAILABLE });
    }
  }, []);

  const openModule = useCallback(
    (id: string, tab?: 'local' | 'providers' | 'privacy') => {
      setPrefs({ lastActiveModule: id });
      if (tab) setRuntimeTab(tab);
    },
    [setPrefs],
  );

  const onAction = useCallback(
    (id: string) => {
      const profileId = latest.current.profile.profileId;
      switch (id) {
        case 'window.minimize':
          return void windowOp(() => invoke(windowCommands.minimize));
        case 'window.toggleMaximize':
          return void windowOp(() => invoke(windowCommands.toggleMaximize));
        case 'window.close':
          return void windowOp(() => invoke(windowCommands.close));
        case 'view.toggleFullscreen':
          return void windowOp(async () => {
            const full = await invoke<boolean>(windowCommands.isFullscreen);
            await invoke(windowCommands.setFullscreen, { value: !full });
          });
        case 'window.resetLayout':
          return void windowOp(async () => {
            await invoke(windowCommands.setSize, { width: 1280, height: 820 });
            await invoke(windowCommands.center);
          });
        case 'menu.file.settings':
          return openModule('settings');
        case 'menu.help.about':
          return setLegalDoc('about');
        case 'ai.badge.openDetails':
        case 'help.openAiDisclosure':
          return setLegalDoc('ai_disclosure');
        case 'help.openPrivacyPolicy':
          return setLegalDoc('privacy_policy');
        case 'help.openTerms':
          return setLegalDoc('terms');
        case 'help.openOssLicenses':
          return setLegalDoc('oss_licenses');
        case 'tools.focusDeck.toggle':
          return setState((s) => ({
            ...s,
            preferences: { ...s.preferences, focusDeckVisible: !s.preferences.focusDeckVisible },
          }));
        case 'view.toggleInspector':
          return setState((s) => ({ ...s, preferences: { ...s.preferences, inspectorOpen: !s.preferences.inspectorOpen } }));
        case 'view.toggleSidebar':
          return setState((s) => ({ ...s, preferences: { ...s.preferences, sidebarOpen: !s.preferences.sidebarOpen } }));
        case 'ai.openPrivacyFilter':
          return openModule('ai_runtime', 'privacy');
        case 'ai.openPersonas':
          return openModule('personas');
        case 'ai.openApiKeys':
          return openModule('ai_runtime', 'providers');
        case 'ai.modelRouter':
          return openModule('ai_runtime', 'local');
        case 'file.exportAuditLog':
        case 'tools.openAuditVault':
          setTamperPending(false);
          return setViewer(AUDIT_VIEWER);
        case 'tools.openInteractionLog':
          return setViewer(INTERACTION_VIEWER);
        case 'menu.help.version_history':
          setUpdateView(false);
          return setViewer('menu.help.version_history');
        case 'state.save':
          return void saveAppState(latest.current).then(() => {
            setNotice({ key: 'state.saved_notice' });
            void sealAuditEvent({ eventType: 'audit.reze_zadado.saved', profileId, riskTier: 'low', approved: true });
          });
        case 'consent.reopen':
          return setState((s) => ({ ...s, consent: null }));
        case 'window.lockApp':
          lock();
          void sealAuditEvent({ eventType: 'audit.session.locked', profileId, riskTier: 'low', approved: true });
          return;
        default:
          return;
      }
    },
    [lock, openModule, windowOp],
  );

  // The core answers the state as it stored it; preferences held here are kept
  // so that a change whose save failed is not lost.
  const onProfileCreated = useCallback((result: ProfileCommandResult) => {
    setState((s) => ({ ...s, profile: result.state.profile }));
    setAuthStatus('consent_required');
  }, []);

  const unlock = useCallback(async (password: string) => {
    const result = await verifyLocalProfile(password);
    setState((s) => ({ ...s, profile: result.state.profile, consent: result.state.consent }));
    setAuthStatus(result.state.consent?.version === CONSENT_VERSION ? 'signed_in_placeholder' : 'consent_required');
    setLocked(false);
    setDimmed(false);
    void sealAuditEvent({
      eventType: 'audit.session.unlocked',
      profileId: result.state.profile.profileId,
      riskTier: 'medium',
      approved: true,
    });
  }, []);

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

  const languagePending = hydrated && !prefs.firstRunLanguageChosen;
  const profileMissing = hydrated && !profileExists;
  let gate: 'language' | 'profile' | 'lock' | 'consent' | null = null;
  if (languagePending) gate = 'language';
  else if (profileMissing) gate = 'profile';
  else if (locked) gate = 'lock';
  else if (pending) gate = 'consent';

  const appearance = appearanceFromPreferences(prefs);
  const fontScale = (appearance.textScale / 100) * (FONT_SCALE[appearance.fontSize] ?? 1);
  const activeModule = prefs.lastActiveModule;
  const titleKey = moduleTitleKey(activeModule);
  const authLabel = pending ? t('auth.status.consent_required') : t(`auth.status.${authStatus}`);

  return (
    <div
      className="shell-frame"
      data-theme={appearance.mode}
      data-font={appearance.fontFamily}
      data-font-size={appearance.fontSize}
      data-dyslexia={String(appearance.dyslexiaAssist)}
      data-reduced-motion={String(appearance.reducedMotion)}
      data-sidebar={prefs.sidebarOpen ? 'open' : 'closed'}
      data-inspector={prefs.inspectorOpen ? 'open' : 'closed'}
      style={{ ['--font-scale' as string]: String(fontScale) }}
    >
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
              <h1 className="main-panel__title">{t(titleKey)}</h1>
              {tamperPending ? (
                <p className="main-panel__notice main-panel__notice--tamper" role="alert">
                  {t('state.vault_tamper_notice')}{' '}
                  <button type="button" className="notice-action" onClick={() => onAction('tools.openAuditVault')}>
                    {t('tools.menu.open_audit_vault')}
                  </button>
                </p>
              ) : (
                <p className="main-panel__notice">{noticeText(t, notice)}</p>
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
            {activeModule === 'personas' ? (
              <PersonasModule t={t} switcher={{}} />
            ) : activeModule === 'settings' ? (
              <SettingsPanel
                t={t}
                appearance={appearance}
                onChange={(a) => setPrefs(appearanceToPreferences(a))}
                locale={locale}
                setLocale={setLocale}
              />
            ) : PANEL_MODULES.has(activeModule) ? (
              <ModulePlaceholder t={t} titleKey={titleKey} />
            ) : (
              <Dashboard
                t={t}
                displayName={state.profile.displayName}
                onOpenModule={(id) => openModule(id)}
                onOpenAuditVault={() => onAction('tools.openAuditVault')}
              />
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
      {gate === 'lock' && <LockScreen t={t} displayName={state.profile.displayName} onUnlock={unlock} />}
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
      {gate === 'lock' && dimmed && <IdleDimmer t={t} onDismiss={() => setDimmed(false)} />}
      {viewer === AUDIT_VIEWER && <AuditVaultModal t={t} onClose={() => setViewer(null)} />}
      {viewer === INTERACTION_VIEWER && (
        <InteractionLogModal t={t} locale={locale} exporterName={state.profile.displayName} onClose={() => setViewer(null)} />
      )}
      {viewer === 'menu.help.version_history' && (
        <VersionHistoryPanel
          t={t}
          updateView={updateView}
          updateCheckEnabled={prefs.updateCheckEnabled}
          onSetUpdateCheck={(on) => setPrefs({ updateCheckEnabled: on })}
          onCheck={(force) => void updateFlow.check(latest.current, force, saveAppState)}
          onDownload={() => updateFlow.download()}
          onInstall={() => void installUpdate()}
          onDismiss={() => updateFlow.dismiss()}
          onClose={() => setViewer(null)}
        />
      )}
      {viewer !== null && ![AUDIT_VIEWER, INTERACTION_VIEWER, 'menu.help.version_history'].includes(viewer) && (
        <PlaceholderViewer t={t} title={t(viewer)} onClose={() => setViewer(null)} />
      )}
      {legalDoc !== null && <LegalViewer t={t} doc={legalDoc} onClose={() => setLegalDoc(null)} />}
      <ToastHost t={t} />
      <ShutdownOverlay />
    </div>
  );
}
