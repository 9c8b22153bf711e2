import { lazy, Suspense, type ComponentType, type ReactNode, type RefObject } from 'react';
import type { TFunction } from '../i18n/translate';
import { useStore } from '../lib/store';
import { runtimeStore } from '../runtime/aiRuntime';
import { appearanceFromPreferences, appearanceToPreferences, type RezeZadadoState, type ShellPreferences } from '../stores/appState';
import { saveAppState } from '../stores/appCommands';
import { updateFlow } from '../updates/updater';
import { VersionHistoryPanel } from '../updates/VersionHistoryPanel';
import { AuditVaultModal } from '../vault/AuditVaultModal';
import { InteractionLogModal } from '../vault/InteractionLogModal';
import { ModulePlaceholder, PlaceholderViewer } from './Frame';
import type { Notice } from './shellState';
import type { RuntimeTab } from './useShellActions';

// Each module's panel is a part of the page of its own, fetched the first
// time it is shown (or asked for ahead by `preloadModule`): the lock screen
// and a session that never opens a panel do not parse or keep its code. The
// viewers are small and open as dialogs, which take the control that opened
// them from the focus of the moment they mount: they come with the frame.
function part<P extends object>(load: () => Promise<ComponentType<P>>) {
  let loading: Promise<{ default: ComponentType<P> }> | null = null;
  const fetch = () => (loading ??= load().then((c) => ({ default: c })));
  return Object.assign(lazy(fetch), { fetch });
}

const Dashboard = part(() => import('../dashboard/Dashboard').then((m) => m.Dashboard));
const SettingsPanel = part(() => import('../settings/SettingsPanel').then((m) => m.SettingsPanel));
const PersonasModule = part(() => import('../personas/PersonasModule').then((m) => m.PersonasModule));
const Loquenta = part(() => import('../loquenta/Loquenta').then((m) => m.Loquenta));

// A part still being fetched shows nothing in its place.
export const Later = ({ children }: { children: ReactNode }) => <Suspense fallback={null}>{children}</Suspense>;

// What the shell hands every module panel and viewer.
export interface ShellServices {
  t: TFunction;
  locale: string;
  setLocale: (code: string) => void;
  state: RezeZadadoState;
  // The state as the shell saves it, read at the moment of use.
  latest: RefObject<RezeZadadoState>;
  setPrefs: (patch: Partial<ShellPreferences>) => void;
  setNotice: (notice: Notice) => void;
  openModule: (id: string, tab?: RuntimeTab) => void;
  onAction: (id: string) => void;
  runtimeTab: RuntimeTab;
}

export interface ModulePanelProps extends ShellServices {
  moduleId: string;
  titleKey: string;
}

const DashboardPanel = ({ t, locale, state, openModule, onAction }: ModulePanelProps) => (
  <Dashboard
    t={t}
    locale={locale}
    displayName={state.profile.displayName}
    onOpenModule={(id) => openModule(id)}
    onOpenAuditVault={() => onAction('tools.openAuditVault')}
  />
);
const Settings = ({ t, state, setPrefs, locale, setLocale }: ModulePanelProps) => (
  <SettingsPanel
    t={t}
    appearance={appearanceFromPreferences(state.preferences)}
    onChange={(a) => setPrefs(appearanceToPreferences(a))}
    locale={locale}
    setLocale={setLocale}
  />
);
const Placeholder = ({ t, titleKey }: ModulePanelProps) => <ModulePlaceholder t={t} titleKey={titleKey} />;
const Personas = ({ t }: ModulePanelProps) => <PersonasModule t={t} />;
// The runtime module and its tabs come as one part: a tab switched to is
// drawn at once.
const AiRuntime = part(() =>
  Promise.all([
    import('../runtime/RuntimePanel'),
    import('../catalog/CatalogTab'),
    import('../providers/ProvidersTab'),
    import('../privacy/PrivacyFilterPanel'),
  ]).then(
    ([{ RuntimePanel }, { CatalogTab }, { ProvidersTab }, { PrivacyFilterPanel }]) =>
      function AiRuntimeModule({ t, locale, state, setNotice, runtimeTab, openModule }: ModulePanelProps) {
        return (
          <RuntimePanel
            t={t}
            profileId={state.profile.profileId}
            tab={runtimeTab}
            onTab={(tab) => openModule('ai_runtime', tab)}
            onNotice={(key, values) => setNotice({ key, values })}
            tabViews={{
              catalog: <CatalogTab t={t} profileId={state.profile.profileId} />,
              providers: (
                <ProvidersTab t={t} profileId={state.profile.hasLocalCredential ? state.profile.profileId : null} locale={locale} />
              ),
              privacy: (
                <div className="runtime-tab-panel">
                  <PrivacyFilterPanel t={t} />
                </div>
              ),
            }}
          />
        );
      },
  ),
);
function Chat({ t, locale, state, openModule, setNotice }: ModulePanelProps) {
  const runtime = useStore(runtimeStore, (s) => s);
  return (
    <Loquenta
      t={t}
      locale={locale}
      selectedModel={runtime.selectedLocalModel}
      loadedModelNames={runtime.localAiRuntime.loaded_models.flatMap((m) => [m.name, m.model])}
      localModelSyncKeepAlive={runtime.localModelSyncKeepAlive}
      baseUrl={runtime.localAiRuntime.base_url}
      profileId={state.profile.profileId}
      exporterName={state.profile.displayName}
      onOpenRuntime={() => openModule('ai_runtime', 'local')}
      onNotice={(key, values) => setNotice({ key, values })}
    />
  );
}

// The panel each module shows in the main area. A module that arrives mounts
// its component here in place of the placeholder; an id without a panel shows
// the welcome dashboard.
export const MODULE_PANELS: Readonly<Record<string, ComponentType<ModulePanelProps>>> = {
  command_center: DashboardPanel,
  ai_runtime: AiRuntime,
  loquenta: Chat,
  personas: Personas,
  settings: Settings,
};

export function modulePanel(id: string): ComponentType<ModulePanelProps> {
  return MODULE_PANELS[id] ?? DashboardPanel;
}

// Fetches the code of the module's panel ahead of showing it (while the
// password is checked, say), settled once it is in; failures show when the
// panel is drawn.
export function preloadModule(id: string): Promise<void> {
  const load = MODULE_PARTS[id] ?? Dashboard.fetch;
  return load().then(
    () => {},
    () => {},
  );
}

const MODULE_PARTS: Readonly<Record<string, () => Promise<unknown>>> = {
  command_center: Dashboard.fetch,
  ai_runtime: AiRuntime.fetch,
  loquenta: Loquenta.fetch,
  personas: PersonasModule.fetch,
  settings: SettingsPanel.fetch,
};

export interface ViewerProps extends ShellServices {
  title: string;
  // The version history opened from the title-bar badge shows the update.
  updateView: boolean;
  installUpdate: () => Promise<boolean>;
  onClose: () => void;
}

const PlaceholderPanel = ({ t, title, onClose }: ViewerProps) => <PlaceholderViewer t={t} title={title} onClose={onClose} />;
const VersionHistory = ({ t, state, latest, setPrefs, updateView, installUpdate, onClose }: ViewerProps) => (
  <VersionHistoryPanel
    t={t}
    updateView={updateView}
    updateCheckEnabled={state.preferences.updateCheckEnabled}
    onSetUpdateCheck={(on) => setPrefs({ updateCheckEnabled: on })}
    onCheck={(force) => void updateFlow.check(latest.current, force, saveAppState)}
    onDownload={() => updateFlow.download()}
    onInstall={() => void installUpdate()}
    onDismiss={() => updateFlow.dismiss()}
    onClose={onClose}
  />
);

const AuditVault = ({ t, locale, onClose }: ViewerProps) => <AuditVaultModal t={t} locale={locale} onClose={onClose} />;
const InteractionLog = ({ t, locale, state, onClose }: ViewerProps) => (
  <InteractionLogModal t={t} locale={locale} exporterName={state.profile.displayName} onClose={onClose} />
);

export const AUDIT_VIEWER_KEY = 'tools.menu.open_audit_vault';

// Viewers by the key of their title. A viewer that arrives mounts here.
export const VIEWERS: Readonly<Record<string, ComponentType<ViewerProps>>> = {
  [AUDIT_VIEWER_KEY]: AuditVault,
  'tools.menu.open_interaction_log': InteractionLog,
  'menu.help.version_history': VersionHistory,
};

export function viewerPanel(key: string): ComponentType<ViewerProps> {
  return VIEWERS[key] ?? PlaceholderPanel;
}
