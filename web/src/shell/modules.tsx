import type { ComponentType } from 'react';
import type { TFunction } from '../i18n/translate';
import type { RezeZadadoState, ShellPreferences } from '../state/appState';
import { Dashboard, ModulePlaceholder, PlaceholderViewer } from './Frame';
import type { Notice } from './shellState';
import type { RuntimeTab } from './useShellActions';

// What the shell hands every module panel.
export interface ModulePanelProps {
  t: TFunction;
  moduleId: string;
  titleKey: string;
  state: RezeZadadoState;
  setPrefs: (patch: Partial<ShellPreferences>) => void;
  setNotice: (notice: Notice) => void;
  openModule: (id: string, tab?: RuntimeTab) => void;
  onAction: (id: string) => void;
  runtimeTab: RuntimeTab;
}

const DashboardPanel = ({ t, state }: ModulePanelProps) => <Dashboard t={t} displayName={state.profile.displayName} />;
const Placeholder = ({ t, titleKey }: ModulePanelProps) => <ModulePlaceholder t={t} titleKey={titleKey} />;

// The panel each module shows in the main area. A module that arrives mounts
// its component here in place of the placeholder; an id without a panel shows
// the welcome dashboard.
export const MODULE_PANELS: Readonly<Record<string, ComponentType<ModulePanelProps>>> = {
  command_center: DashboardPanel,
  ai_runtime: Placeholder,
  loquenta: Placeholder,
  personas: Placeholder,
  settings: Placeholder,
};

export function modulePanel(id: string): ComponentType<ModulePanelProps> {
  return MODULE_PANELS[id] ?? DashboardPanel;
}

// What the shell hands every viewer opened above the frame.
export interface ViewerProps {
  t: TFunction;
  title: string;
  state: RezeZadadoState;
  onClose: () => void;
}

const PlaceholderPanel = ({ t, title, onClose }: ViewerProps) => <PlaceholderViewer t={t} title={title} onClose={onClose} />;

// Viewers by the key of their title. A viewer that arrives mounts here.
export const VIEWERS: Readonly<Record<string, ComponentType<ViewerProps>>> = {
  'tools.menu.open_audit_vault': PlaceholderPanel,
  'tools.menu.open_interaction_log': PlaceholderPanel,
  'menu.help.version_history': PlaceholderPanel,
};

export function viewerPanel(key: string): ComponentType<ViewerProps> {
  return VIEWERS[key] ?? PlaceholderPanel;
}
