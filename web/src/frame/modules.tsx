import type { ComponentType, RefObject } from 'react';
import { Dashboard } from '../dashboard/Dashboard';
import type { TFunction } from '../i18n/translate';
import { Loquenta } from '../loquenta/Loquenta';
import { useStore } from '../lib/store';
import { runtimeStore } from '../runtime/aiRuntime';
import { RuntimePanel } from '../runtime/RuntimePanel';
import { CatalogTab } from '../catalog/CatalogTab';
import { ProvidersTab } from '../providers/ProvidersTab';
import { PrivacyFilterPanel } from '../privacy/PrivacyFilterPanel';
import { SettingsPanel } from '../settings/SettingsPanel';
import { appearanceFromPreferences, appearanceToPreferences, type RezeZadadoState, type ShellPreferences } from '../stores/appState';
import { saveAppState } from '../stores/appCommands';
import { updateFlow } from '../updates/updater';
import { VersionHistoryPanel } from '../updates/VersionHistoryPanel';
import { PersonasModule } from '../personas/PersonasModule';
import { AuditVaultModal } from '../vault/AuditVaultModal';
import { InteractionLogModal } from '../vault/InteractionLogModal';
import { ModulePlaceholder, PlaceholderViewer } from './Frame';
import type { Notice } from './shellState';
import type { RuntimeTab } from './useShellActions';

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

const DashboardPanel = ({ t, state, openModule, onAction }: ModulePanelProps) => (
  <Dashboard
    t={t}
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
const AiRuntime = ({ t, locale, state, setNotice, runtimeTab, openModule }: ModulePanelProps) => (
  <RuntimePanel
    t={t}
    profileId={state.profile.profileId}
    tab={runtimeTab}
    onTab={(tab) => openModule('ai_runtime', tab)}
    onNotice={(key, values) => setNotice({ key, values })}
    tabViews={{
      catalog: <CatalogTab t={t} profileId={state.profile.profileId} />,
      providers: <ProvidersTab t={t} profileId={state.profile.hasLocalCredential ? state.profile.profileId : null} locale={locale} />,
      privacy: (
        <div className="runtime-tab-panel">
          <PrivacyFilterPanel t={t} />
        </div>
      ),
    }}
  />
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

const AuditVault = ({ t, onClose }: ViewerProps) => <AuditVaultModal t={t} onClose={onClose} />;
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
