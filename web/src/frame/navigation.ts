import { QUIT_ACTION, QUIT_SHORTCUT } from './quitKey';

export interface ModuleDef {
  id: string;
  labelKey: string;
  enabled: boolean;
}

export const MODULES: readonly ModuleDef[] = [
  { id: 'command_center', labelKey: 'nav.command_center', enabled: true },
  { id: 'ai_runtime', labelKey: 'nav.ai_runtime', enabled: true },
  { id: 'loquenta', labelKey: 'nav.loquenta', enabled: true },
  { id: 'ghost_map', labelKey: 'nav.ghost_map', enabled: false },
  { id: 'terminal', labelKey: 'nav.terminal', enabled: false },
  { id: 'ssh', labelKey: 'nav.ssh', enabled: false },
  { id: 'personas', labelKey: 'nav.personas', enabled: true },
  { id: 'notepad', labelKey: 'nav.notepad', enabled: false },
  { id: 'sus_scripts', labelKey: 'nav.sus_scripts', enabled: false },
  { id: 'mobile_remote', labelKey: 'nav.mobile_remote', enabled: false },
  { id: 'focus_deck', labelKey: 'nav.focus_deck', enabled: false },
  { id: 'docs', labelKey: 'shell.docs', enabled: false },
];

export const SETTINGS_MODULE: ModuleDef = { id: 'settings', labelKey: 'nav.settings', enabled: true };

export function moduleTitleKey(id: string): string {
  if (id === SETTINGS_MODULE.id) return SETTINGS_MODULE.labelKey;
  return (MODULES.find((m) => m.id === id) ?? MODULES[0]).labelKey;
}

export interface MenuItem {
  id: string;
  labelKey: string;
  shown: boolean;
  shortcut?: string;
  action?: string;
}

export interface MenuDef {
  labelKey: string;
  items: MenuItem[];
}

export const MENUS: readonly MenuDef[] = [
  {
    labelKey: 'menu.file.label',
    items: [
      { id: 'file.newWorkspace', labelKey: 'menu.file.new_workspace', shown: false, shortcut: 'Ctrl+N' },
      { id: 'file.openWorkspace', labelKey: 'menu.file.open_workspace', shown: false, shortcut: 'Ctrl+O' },
      { id: 'file.saveState', labelKey: 'menu.file.save_state', shown: true, shortcut: 'Ctrl+S', action: 'state.save' },
      { id: 'file.exportAuditLog', labelKey: 'menu.file.export_audit_log', shown: true, action: 'file.exportAuditLog' },
      { id: 'file.settings', labelKey: 'menu.file.settings', shown: true, shortcut: 'Ctrl+,', action: 'menu.file.settings' },
      { id: 'file.quit', labelKey: 'menu.file.quit', shown: true, shortcut: QUIT_SHORTCUT, action: QUIT_ACTION },
    ],
  },
  {
    labelKey: 'menu.edit.label',
    items: [
      { id: 'edit.undo', labelKey: 'menu.edit.undo', shown: false, shortcut: 'Ctrl+Z' },
      { id: 'edit.redo', labelKey: 'menu.edit.redo', shown: false, shortcut: 'Ctrl+Shift+Z' },
      { id: 'edit.find', labelKey: 'menu.edit.find', shown: false, shortcut: 'Ctrl+F' },
      { id: 'edit.commandPalette', labelKey: 'menu.edit.command_palette', shown: false, shortcut: 'Ctrl+Shift+P' },
    ],
  },
  {
    labelKey: 'menu.view.label',
    items: [
      { id: 'view.commandCenter', labelKey: 'menu.view.command_center', shown: true, action: 'view.commandCenter' },
      { id: 'view.sidebar', labelKey: 'menu.view.toggle_sidebar', shown: true, action: 'view.toggleSidebar' },
      { id: 'view.inspector', labelKey: 'menu.view.toggle_inspector', shown: true, action: 'view.toggleInspector' },
      { id: 'view.aiBadgeDetails', labelKey: 'menu.view.ai_badge_details', shown: true, action: 'ai.badge.openDetails' },
      { id: 'view.fullScreen', labelKey: 'menu.view.full_screen', shown: true, shortcut: 'F11', action: 'view.toggleFullscreen' },
    ],
  },
  {
    labelKey: 'menu.workspace.label',
    items: [
      { id: 'workspace.addFolder', labelKey: 'menu.workspace.add_folder', shown: false },
      { id: 'workspace.reindex', labelKey: 'menu.workspace.reindex', shown: false },
      { id: 'workspace.managePermissions', labelKey: 'menu.workspace.manage_permissions', shown: false },
      { id: 'workspace.workspaceNotes', labelKey: 'menu.workspace.workspace_notes', shown: false },
    ],
  },
  {
    labelKey: 'menu.terminal.label',
    items: [
      { id: 'terminal.newLocal', labelKey: 'menu.terminal.new_local', shown: false, shortcut: 'Ctrl+Shift+`' },
      { id: 'terminal.newSsh', labelKey: 'menu.terminal.new_ssh', shown: false },
      { id: 'terminal.riskPolicy', labelKey: 'menu.terminal.risk_policy', shown: false },
    ],
  },
  {
    labelKey: 'menu.ai.label',
    items: [
      { id: 'ai.modelRouter', labelKey: 'menu.ai.model_router', shown: true, action: 'ai.modelRouter' },
      { id: 'ai.privacyFilterStatus', labelKey: 'menu.ai.privacy_filter_status', shown: true, action: 'ai.openPrivacyFilter' },
      { id: 'ai.personas', labelKey: 'menu.ai.personas', shown: true, action: 'ai.openPersonas' },
      { id: 'ai.apiKeys', labelKey: 'menu.ai.api_keys', shown: true, action: 'ai.openApiKeys' },
      { id: 'ai.reopenConsent', labelKey: 'menu.ai.reopen_consent', shown: true, action: 'consent.reopen' },
    ],
  },
  {
    labelKey: 'menu.tools.label',
    items: [
      { id: 'tools.susCatalog', labelKey: 'menu.tools.sus_catalog', shown: false },
      { id: 'tools.mobileQr', labelKey: 'menu.tools.mobile_qr', shown: false },
      { id: 'tools.voiceCommands', labelKey: 'menu.tools.voice_commands', shown: false },
      { id: 'tools.focusDeck', labelKey: 'menu.tools.focus_deck', shown: false },
      { id: 'tools.openAuditVault', labelKey: 'tools.menu.open_audit_vault', shown: true, action: 'tools.openAuditVault' },
      {
        id: 'tools.openInteractionLog',
        labelKey: 'tools.menu.open_interaction_log',
        shown: true,
        action: 'tools.openInteractionLog',
      },
    ],
  },
  {
    labelKey: 'menu.window.label',
    items: [
      { id: 'window.minimize', labelKey: 'menu.window.minimize', shown: true, action: 'window.minimize' },
      { id: 'window.maximize', labelKey: 'menu.window.maximize', shown: true, action: 'window.toggleMaximize' },
      { id: 'window.resetLayout', labelKey: 'menu.window.reset_layout', shown: true, action: 'window.resetLayout' },
      { id: 'window.lockApp', labelKey: 'menu.window.lock_app', shown: true, shortcut: 'Ctrl+L', action: 'window.lockApp' },
    ],
  },
  {
    labelKey: 'menu.help.label',
    items: [
      { id: 'help.aiUsagePrivacy', labelKey: 'menu.help.ai_usage_privacy', shown: true, action: 'help.openAiDisclosure' },
      { id: 'help.privacyPolicy', labelKey: 'menu.help.privacy_policy', shown: true, action: 'help.openPrivacyPolicy' },
      { id: 'help.termsOfService', labelKey: 'menu.help.terms_of_service', shown: true, action: 'help.openTerms' },
      { id: 'help.ossLicenses', labelKey: 'menu.help.oss_licenses', shown: true, action: 'help.openOssLicenses' },
      { id: 'help.keyboardShortcuts', labelKey: 'menu.help.keyboard_shortcuts', shown: false, shortcut: 'Ctrl+/' },
      { id: 'help.versionHistory', labelKey: 'menu.help.version_history', shown: true, action: 'menu.help.version_history' },
      { id: 'help.about', labelKey: 'menu.help.about', shown: true, action: 'menu.help.about' },
    ],
  },
];

// A menu appears only when at least one of its items is shown.
export function shownMenus(): MenuDef[] {
  return MENUS.map((m) => ({ ...m, items: m.items.filter((i) => i.shown) })).filter((m) => m.items.length > 0);
}
