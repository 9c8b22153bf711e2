import { useCallback, useEffect, useRef, useState, type RefObject } from 'react';
import './frame.css';
import type { TFunction } from '../i18n/translate';
import { TelemetryHud, useVitalsPolling } from '../dashboard/TelemetryHud';
import { useStore } from '../lib/store';
import { installExternalRoutes } from '../providers/install';
import { APP_VERSION } from '../lib/version';
import { hydrateRuntimeFromPreferences, runBootProbes, runtimeStore } from '../runtime/aiRuntime';
import type { RezeZadadoState, ShellPreferences } from '../stores/appState';
import { saveAppState } from '../stores/appCommands';
import { corpusStore, hydrateCorpora } from '../stores/corpusStore';
import { hydratePersonas, personaStore } from '../stores/personaStore';
import { hydratePrivacyFilter, privacyStore } from '../stores/privacyStore';
import { hydrateSessions, sessionStore } from '../stores/sessionStore';
import { useChatMode, wishRoute } from '../loquenta/routeRequest';
import { ToastHost } from '../toasts/ToastHost';
import { useUpdateCloseGuard } from '../updates/closeGuard';
import { updateFlow } from '../updates/updater';
import { BottomStrip, Inspector, MenuBar, Sidebar, TitleBar } from './Frame';
import { useShellKeys } from './keyboard';
import { LegalViewer, type LegalDocKey } from './LegalViewer';
import { AUDIT_VIEWER_KEY, Later, modulePanel, preloadModule, viewerPanel, type ShellServices } from './modules';
import { moduleTitleKey } from './navigation';
import { RUNTIME_STATUS_NOTICE, useNoticeLine } from './runtimeNotice';
import { noticeText, type Notice } from './shellState';
import { storePreferences } from './storePreferences';
import { useShellActions } from './useShellActions';
import type { ShellState } from './useShellState';
// Every stylesheet beyond the gates' comes with the frame, in one file, in
// the order the page always had them: the module panels share blocks across
// their sheets (a provider's card is a catalog's model card).
import '../dashboard/dashboard.css';
import '../settings/settings.css';
import '../personas/personas.css';
import '../loquenta/ComposerSearchDropdown.css';
import '../loquenta/loquenta.css';
import '../privacy/privacy.css';
import '../catalog/catalog.css';
import '../providers/providers.css';

export { preloadModule };

// The chat's turns resolve their external routes through the providers; the
// chat comes with the frame, and so does this.
installExternalRoutes();

// The stores take their stored values when the frame is built, once per
// page: nothing at the lock screen or the first-run gates shows them.
async function readyStores(p: ShellPreferences): Promise<void> {
  await Promise.allSettled([
    hydratePersonas(p.activePersonaId),
    hydrateSessions(p.activeSessionId),
    hydrateCorpora(p.activeCorpusId, p.ragEnabledForActiveSession),
    hydratePrivacyFilter(p.privacyFilter),
  ]);
}

export interface FrameBodyProps {
  t: TFunction;
  locale: string;
  setLocale: (code: string) => void;
  // The state the shell holds and saves, its notice line, tamper finding and runtime tab.
  shell: ShellState;
  idle: { locked: boolean; lock: () => void };
  // A gate covers the frame: nothing in it acts.
  inert: boolean;
  consentPending: boolean;
  authLabel: string;
  themeMode: string;
}

// The stores take their stored values once, as the frame is built; from then
// on the values the saved state keeps are handed to the shell whenever they change.
function useFrameStores(latest: RefObject<RezeZadadoState>, onStores: (prefs: Partial<ShellPreferences>) => void) {
  // The runtime's choices are in before the frame's first render reads them.
  useState(() => hydrateRuntimeFromPreferences(latest.current.preferences));
  const runtime = useStore(runtimeStore, (s) => s);
  const persona = useStore(personaStore, (s) => s);
  const activeSessionId = useStore(sessionStore, (s) => s.activeSessionId);
  const corpus = useStore(corpusStore, (s) => s);
  const privacy = useStore(privacyStore, (s) => s);
  const [ready, setReady] = useState(false);
  useEffect(() => {
    let gone = false;
    void readyStores(latest.current.preferences).then(() => {
      if (!gone) setReady(true);
    });
    return () => {
      gone = true;
    };
    // Once per frame, from the state as it is then.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  useEffect(() => {
    if (ready) onStores(storePreferences(runtime, persona, activeSessionId, corpus, privacy));
  }, [ready, onStores, runtime, persona, activeSessionId, corpus, privacy]);
  return { ready, runtime };
}

// The update check, once per frame: its finding shows in the title bar.
function useUpdateBadge(latest: RefObject<RezeZadadoState>) {
  const [version, setVersion] = useState<string | null>(() => latest.current.preferences.pendingUpdateVersion);
  useEffect(() => {
    let gone = false;
    void updateFlow.check(latest.current, false, saveAppState).then((found) => {
      if (!gone && found) setVersion(found.info.version);
    });
    return () => {
      gone = true;
    };
  }, [latest]);
  return version;
}

// The viewer open over the frame (a vault, the version history…) and the legal text shown, if any.
function useViewers(onVaultOpened: () => void) {
  const [viewer, setViewerState] = useState<string | null>(null);
  const setViewer = useCallback(
    (next: string | null) => {
      if (next === AUDIT_VIEWER_KEY) onVaultOpened();
      setViewerState(next);
    },
    [onVaultOpened],
  );
  const [updateView, setUpdateView] = useState(false);
  const [legalDoc, setLegalDoc] = useState<LegalDocKey | null>(null);
  return { viewer, setViewer, updateView, setUpdateView, legalDoc, setLegalDoc };
}

// The frame's actions and shortcuts; those reached while a gate covers the
// frame (shortcuts, late callbacks) are dropped.
function useFrameActions(shell: ShellState, viewers: ReturnType<typeof useViewers>, inert: boolean, lock: () => void) {
  const { onAction: runAction, openModule } = useShellActions({
    latest: shell.latest,
    setState: shell.setState,
    setPrefs: shell.setPrefs,
    setNotice: shell.setNotice,
    setViewer: viewers.setViewer,
    setUpdateView: viewers.setUpdateView,
    setLegalDoc: viewers.setLegalDoc,
    setRuntimeTab: shell.setRuntimeTab,
    lock,
  });
  const gated = useRef(inert);
  gated.current = inert;
  const onAction = useCallback(
    (id: string) => {
      if (!gated.current) runAction(id);
    },
    [runAction],
  );
  useShellKeys(inert, onAction);
  return { onAction, openModule };
}

// Runtime probes, once, as soon as a profile exists and the app is unlocked.
function useRuntimeProbes(locked: boolean, profileExists: boolean, setNotice: (notice: Notice) => void) {
  const probesStarted = useRef(false);
  useEffect(() => {
    if (locked || !profileExists || probesStarted.current) return;
    probesStarted.current = true;
    void runBootProbes(() => setNotice({ key: RUNTIME_STATUS_NOTICE }));
  }, [locked, profileExists, setNotice]);
}

// The frame: menus, side rails, the module's panel, the bottom strip, the
// viewers and toasts. It is a part of the page of its own, fetched while the
// first gate is being passed and built only then (Shell.tsx).
export default function FrameBody(props: FrameBodyProps) {
  const { t, locale, setLocale, shell, idle, inert, consentPending, authLabel, themeMode } = props;
  const { state, latest, setPrefs, setNotice } = shell;
  const viewers = useViewers(shell.onVaultOpened);
  const { viewer, setViewer } = viewers;
  const updateBadgeVersion = useUpdateBadge(latest);
  const { ready, runtime } = useFrameStores(latest, shell.setStorePrefs);
  const { onAction, openModule } = useFrameActions(shell, viewers, inert, idle.lock);
  const profileExists = state.profile.hasLocalCredential;

  useRuntimeProbes(idle.locked, profileExists, setNotice);
  // Live vitals only while someone can see them.
  useVitalsPolling(!idle.locked && profileExists && !consentPending && runtime.telemetryHudEnabled);

  const installUpdate = useCallback(() => updateFlow.install(APP_VERSION, latest.current, saveAppState), [latest]);
  const installBeforeClose = useCallback(() => updateFlow.install(APP_VERSION, latest.current, saveAppState, false), [latest]);
  useUpdateCloseGuard(installBeforeClose);

  const prefs = state.preferences;
  const Viewer = viewer !== null ? viewerPanel(viewer) : null;
  const services: ShellServices = { t, locale, setLocale, state, latest, setPrefs, setNotice, openModule, onAction, runtimeTab: shell.runtimeTab };

  return (
    <>
      <TitleBar
        t={t}
        updateBadgeVersion={updateBadgeVersion}
        onAction={onAction}
        onOpenUpdate={() => {
          viewers.setUpdateView(true);
          setViewer('menu.help.version_history');
        }}
      />
      <MenuBar t={t} onAction={onAction} aboveViewer={!inert && (viewer !== null || viewers.legalDoc !== null)} />
      <div className="workspace">
        <Sidebar
          t={t}
          open={prefs.sidebarOpen}
          activeModule={prefs.lastActiveModule}
          onToggle={() => onAction('view.toggleSidebar')}
          onSelect={(id) => openModule(id)}
        />
        <MainPanel services={services} notice={shell.notice} vaultFinding={shell.vaultFinding} ready={ready} />
        <Inspector
          t={t}
          open={prefs.inspectorOpen}
          onToggle={() => onAction('view.toggleInspector')}
          authLabel={authLabel}
          themeMode={themeMode}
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
      {!inert && Viewer !== null && viewer !== null && (
        <Viewer
          {...services}
          title={t(viewer)}
          updateView={viewers.updateView}
          installUpdate={installUpdate}
          onClose={() => setViewer(null)}
        />
      )}
      {!inert && viewers.legalDoc !== null && <LegalViewer t={t} doc={viewers.legalDoc} onClose={() => viewers.setLegalDoc(null)} />}
      <ToastHost t={t} />
    </>
  );
}

// The chat-mode switch shows the route the current chat's turns take; a
// press asks the chat to route another way, through its route picker and
// the review there, never around it.
function ChatModeSwitch({ t, openModule }: { t: TFunction; openModule: ShellServices['openModule'] }) {
  const mode = useChatMode();
  return (
    <div className="chat-mode" role="group" aria-label={t('chat.mode.label')}>
      {(['local', 'web'] as const).map((m) => (
        <button
          key={m}
          type="button"
          className={`chat-mode__option${mode === m ? ' chat-mode__option--active' : ''}`}
          aria-pressed={mode === m}
          onClick={() => {
            wishRoute({ choice: m === 'local' ? 'local_only' : 'external_only', pin: null });
            openModule('loquenta');
          }}
        >
          {t(`chat.mode.${m}`)}
        </button>
      ))}
    </div>
  );
}

interface MainPanelProps {
  services: ShellServices;
  notice: Notice;
  vaultFinding: Notice | null;
  // The stores hold their stored values: the panel may read them.
  ready: boolean;
}

// The module's panel under its toolbar: the title, the notice line (or the
// vault's finding: tampered, or not checked) and the chat mode.
function MainPanel({ services, notice, vaultFinding, ready }: MainPanelProps) {
  const { t, state, setNotice, onAction } = services;
  const noticeLine = useNoticeLine(t, notice, setNotice);
  const prefs = state.preferences;
  const activeModule = prefs.lastActiveModule;
  const titleKey = moduleTitleKey(activeModule);
  const Panel = modulePanel(activeModule);
  return (
    <main className="main-panel">
      <div className="main-panel__toolbar">
        <div>
          <h1 className="main-panel__title" tabIndex={-1}>{t(titleKey)}</h1>
          {vaultFinding ? (
            <p className="main-panel__notice main-panel__notice--tamper" role="alert" dir="auto">
              {noticeText(t, vaultFinding)}{' '}
              <button type="button" className="notice-action" onClick={() => onAction('tools.openAuditVault')}>
                {t('tools.menu.open_audit_vault')}
              </button>
            </p>
          ) : (
            <p className="main-panel__notice" dir="auto">
              {noticeLine}
            </p>
          )}
        </div>
        <ChatModeSwitch t={t} openModule={services.openModule} />
      </div>
      <div className={`panel-body${activeModule === 'loquenta' ? ' panel-body--loquenta' : ''}`}>
        {/* Keyed by module: a panel still being fetched leaves the body empty, not the last one hidden in it.
            The panel waits for the stores it reads to hold the stored values. */}
        {ready && (
          <Later key={activeModule}>
            <Panel {...services} moduleId={activeModule} titleKey={titleKey} />
          </Later>
        )}
      </div>
    </main>
  );
}
