import { useCallback, useMemo, type RefObject } from 'react';
import { invoke, windowCommands } from '../ipc';
import type { RezeZadadoState, ShellPreferences } from '../stores/appState';
import { saveAppState, sealAuditEvent } from '../stores/appCommands';
import type { LegalDocKey } from './LegalViewer';
import type { Notice } from './shellState';

export const WINDOW_ACTION_UNAVAILABLE = 'This window action is available only inside the desktop shell.';

export type RuntimeTab = 'local' | 'providers' | 'catalog' | 'privacy';

// What an action may touch; every member is stable for the shell's lifetime.
export interface ShellActionContext {
  latest: RefObject<RezeZadadoState>;
  setState: (update: (s: RezeZadadoState) => RezeZadadoState) => void;
  setPrefs: (patch: Partial<ShellPreferences>) => void;
  setNotice: (notice: Notice) => void;
  setViewer: (viewer: string | null) => void;
  setUpdateView: (on: boolean) => void;
  setLegalDoc: (doc: LegalDocKey | null) => void;
  setRuntimeTab: (tab: RuntimeTab) => void;
  lock: () => void;
}

const togglePref = (ctx: ShellActionContext, key: 'focusDeckVisible' | 'inspectorOpen' | 'sidebarOpen') => () =>
  ctx.setState((s) => ({ ...s, preferences: { ...s.preferences, [key]: !s.preferences[key] } }));

// Every action a menu item, a control or a shortcut can name, by its id.
function actionTable(
  ctx: ShellActionContext,
  openModule: (id: string, tab?: RuntimeTab) => void,
): Record<string, () => unknown> {
  const windowOp = (run: () => Promise<unknown>) => async () => {
    try {
      await run();
    } catch {
      ctx.setNotice({ text: WINDOW_ACTION_UNAVAILABLE });
    }
  };
  const profileId = () => ctx.latest.current.profile.profileId;
  const legal = (doc: LegalDocKey) => () => ctx.setLegalDoc(doc);
  const viewer = (key: string) => () => ctx.setViewer(key);
  return {
    'window.minimize': windowOp(() => invoke(windowCommands.minimize)),
    'window.toggleMaximize': windowOp(() => invoke(windowCommands.toggleMaximize)),
    // The core holds the first close back and runs the safe shutdown.
    'window.close': windowOp(() => invoke(windowCommands.close)),
    'view.toggleFullscreen': windowOp(async () => {
      const full = await invoke<boolean>(windowCommands.isFullscreen);
      await invoke(windowCommands.setFullscreen, { value: !full });
    }),
    'window.resetLayout': windowOp(async () => {
      await invoke(windowCommands.setSize, { width: 1280, height: 820 });
      await invoke(windowCommands.center);
    }),
    'menu.file.settings': () => openModule('settings'),
    // The same place the sidebar's first entry opens.
    'view.commandCenter': () => openModule('command_center'),
    'menu.help.about': legal('about'),
    'ai.badge.openDetails': legal('ai_disclosure'),
    'help.openAiDisclosure': legal('ai_disclosure'),
    'help.openPrivacyPolicy': legal('privacy_policy'),
    'help.openTerms': legal('terms'),
    'help.openOssLicenses': legal('oss_licenses'),
    'tools.focusDeck.toggle': togglePref(ctx, 'focusDeckVisible'),
    'view.toggleInspector': togglePref(ctx, 'inspectorOpen'),
    'view.toggleSidebar': togglePref(ctx, 'sidebarOpen'),
    'ai.openPrivacyFilter': () => openModule('ai_runtime', 'privacy'),
    'ai.openPersonas': () => openModule('personas'),
    'ai.openApiKeys': () => openModule('ai_runtime', 'providers'),
    'ai.modelRouter': () => openModule('ai_runtime', 'local'),
    'file.exportAuditLog': viewer('tools.menu.open_audit_vault'),
    'tools.openAuditVault': viewer('tools.menu.open_audit_vault'),
    'tools.openInteractionLog': viewer('tools.menu.open_interaction_log'),
    // From the menu the version history opens on the running release.
    'menu.help.version_history': () => {
      ctx.setUpdateView(false);
      ctx.setViewer('menu.help.version_history');
    },
    'state.save': () =>
      void saveAppState(ctx.latest.current).then(() => {
        ctx.setNotice({ key: 'state.saved_notice' });
        void sealAuditEvent({ eventType: 'audit.reze_zadado.saved', profileId: profileId(), riskTier: 'low', approved: true });
      }),
    'consent.reopen': () => ctx.setState((s) => ({ ...s, consent: null })),
    'window.lockApp': () => {
      ctx.lock();
      void sealAuditEvent({ eventType: 'audit.session.locked', profileId: profileId(), riskTier: 'low', approved: true });
    },
  };
}

export interface ShellActions {
  onAction: (id: string) => void;
  openModule: (id: string, tab?: RuntimeTab) => void;
}

export function useShellActions(ctx: ShellActionContext): ShellActions {
  const { setPrefs, setRuntimeTab } = ctx;
  const openModule = useCallback(
    (id: string, tab?: RuntimeTab) => {
      setPrefs({ lastActiveModule: id });
      if (tab) setRuntimeTab(tab);
    },
    [setPrefs, setRuntimeTab],
  );
  // The context's members never change, so the table is built once.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const table = useMemo(() => actionTable(ctx, openModule), [openModule]);
  const onAction = useCallback((id: string) => void table[id]?.(), [table]);
  return { onAction, openModule };
}
