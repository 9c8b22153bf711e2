import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent, type PointerEvent as ReactPointerEvent, type ReactNode } from 'react';
import {
  Cpu,
  LayoutDashboard,
  Lock,
  MessageSquare,
  Minus,
  PanelLeftClose,
  PanelLeftOpen,
  PanelRightClose,
  PanelRightOpen,
  Settings,
  Square,
  Users,
  X,
} from 'lucide-react';
import type { TFunction } from '../i18n/translate';
import type { AiRuntimeState } from '../runtime/aiRuntime';
import { useRuntimeWatch } from '../runtime/runtimeWatch';
import { Dialog } from './Dialog';
import { moveInMenu, useDismissable, useFocusFirstItem } from './keyboard';
import { MODULES, SETTINGS_MODULE, shownMenus, type MenuDef } from './navigation';
import { useChatMode } from '../loquenta/routeRequest';

export const MENU_CLOSE_DELAY_MS = 450;

// Window controls act on release of the primary button only, and, like any
// button, on Enter (when pressed) and Space (when released).
function windowControl(run: () => void) {
  return {
    onPointerUp: (e: ReactPointerEvent) => {
      if (e.button === 0) run();
    },
    onKeyDown: (e: ReactKeyboardEvent) => {
      if (e.key === ' ') e.preventDefault();
      if (e.key === 'Enter' && !e.repeat) {
        e.preventDefault();
        run();
      }
    },
    onKeyUp: (e: ReactKeyboardEvent) => {
      if (e.key === ' ') {
        e.preventDefault();
        run();
      }
    },
  };
}

interface TitleBarProps {
  t: TFunction;
  updateBadgeVersion: string | null;
  onAction: (id: string) => void;
  onOpenUpdate: () => void;
}

export function TitleBar({ t, updateBadgeVersion, onAction, onOpenUpdate }: TitleBarProps) {
  return (
    <header className="titlebar" data-app-drag-region>
      <div className="titlebar__identity">
        <span className="titlebar__mark" aria-hidden="true" />
        <span className="titlebar__name">{t('app.name')}</span>
        <span className="titlebar__tagline" title={t('app.tagline')}>
          {t('app.tagline')}
        </span>
      </div>
      <div className="window-controls" role="group" aria-label={t('shell.window_controls')} data-no-drag>
        {updateBadgeVersion !== null && (
          <button
            type="button"
            className="update-badge"
            title={t('versionHistory.badge.update_available')}
            aria-label={t('versionHistory.badge.aria_label')}
            onClick={onOpenUpdate}
          >
            <span className="update-badge__dot" aria-hidden="true" />
            {updateBadgeVersion}
          </button>
        )}
        <button
          type="button"
          className="window-control window-control--lock"
          title={t('menu.window.lock_app')}
          aria-label={t('menu.window.lock_app')}
          {...windowControl(() => onAction('window.lockApp'))}
        >
          <Lock size={13} aria-hidden="true" />
        </button>
        <button
          type="button"
          className="window-control window-control--minimize"
          title={t('menu.window.minimize')}
          aria-label={t('menu.window.minimize')}
          {...windowControl(() => onAction('window.minimize'))}
        >
          <Minus size={13} aria-hidden="true" />
        </button>
        <button
          type="button"
          className="window-control window-control--maximize"
          title={t('menu.window.maximize')}
          aria-label={t('menu.window.maximize')}
          {...windowControl(() => onAction('window.toggleMaximize'))}
        >
          <Square size={11} aria-hidden="true" />
        </button>
        <button
          type="button"
          className="window-control window-control--close"
          title={t('menu.file.quit')}
          aria-label={t('menu.file.quit')}
          {...windowControl(() => onAction('window.close'))}
        >
          <X size={13} aria-hidden="true" />
        </button>
      </div>
    </header>
  );
}

interface MenuProps {
  menu: MenuDef;
  t: TFunction;
  open: boolean;
  onOpen: () => void;
  onLeave: () => void;
  onClose: () => void;
  onAction: (id: string) => void;
  // Moves to the next menu along the bar (1) or the one before it (-1), in reading order.
  onStep: (by: 1 | -1) => void;
  triggerRef: (el: HTMLButtonElement | null) => void;
}

const MENU_OPEN_KEYS = new Set(['Enter', ' ', 'ArrowDown']);

// A menu opens on a click or on Enter, Space or Down on its title, never on
// focus alone: Tab walks across the titles with every menu closed.
function Menu({ menu, t, open, onOpen, onLeave, onClose, onAction, onStep, triggerRef }: MenuProps) {
  const group = useRef<HTMLDivElement>(null);
  const hovered = useRef(false);
  const focusFirst = useFocusFirstItem(open, group);
  return (
    <div
      ref={group}
      className={`menu-group${open ? ' menu-group--open' : ''}`}
      onPointerEnter={() => {
        hovered.current = true;
        onOpen();
      }}
      onPointerLeave={() => {
        hovered.current = false;
        onLeave();
      }}
      onKeyDown={(e) => {
        // With a menu open, Left and Right go to the menu drawn on that side:
        // in a right-to-left page the one on the left is the next one read.
        if (!open || (e.key !== 'ArrowLeft' && e.key !== 'ArrowRight') || e.ctrlKey || e.altKey || e.metaKey || e.shiftKey) return;
        e.preventDefault();
        const rtl = group.current?.closest('[dir]')?.getAttribute('dir') === 'rtl';
        onStep((e.key === 'ArrowRight') !== rtl ? 1 : -1);
      }}
      onBlur={(e) => {
        // Focus leaving the trigger and its popover closes the menu at once,
        // unless the pointer still rests on it.
        const to = e.relatedTarget as Node | null;
        if (to && group.current?.contains(to)) return;
        if (!hovered.current || to !== null) onClose();
      }}
    >
      <button
        ref={triggerRef}
        type="button"
        className="menu-trigger"
        aria-haspopup="menu"
        aria-expanded={open}
        onKeyDown={(e) => {
          if (!MENU_OPEN_KEYS.has(e.key) || e.ctrlKey || e.altKey || e.metaKey) return;
          e.preventDefault();
          focusFirst();
          if (open) group.current?.querySelector<HTMLElement>('[role="menuitem"]')?.focus();
          else onOpen();
        }}
        onClick={onOpen}
      >
        {t(menu.labelKey)}
      </button>
      {open && (
        <div className="menu-popover" role="menu" onKeyDown={moveInMenu}>
          {menu.items.map((item) => (
            <button
              key={item.id}
              type="button"
              role="menuitem"
              className="menu-item"
              data-item={item.id}
              onClick={() => {
                onClose();
                if (item.action) onAction(item.action);
              }}
            >
              <span>{t(item.labelKey)}</span>
              {item.shortcut && <span className="menu-item__shortcut">{item.shortcut}</span>}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

// One menu open at a time: pointing at or focusing another closes the first
// at once; leaving with the pointer closes after a short grace.
// Where the frame's bars (the title bar and the menu bar) end, as the
// property the viewers start below (--frame-bars-end on the frame): the bars
// grow with the text scale and the menu bar wraps in a narrow window.
function useBarsEnd() {
  const bar = useRef<HTMLElement>(null);
  useLayoutEffect(() => {
    const el = bar.current;
    const frame = el?.closest<HTMLElement>('.shell-frame');
    if (!el || !frame) return;
    const place = () => frame.style.setProperty('--frame-bars-end', `${Math.ceil(el.getBoundingClientRect().bottom)}px`);
    place();
    if (typeof ResizeObserver === 'undefined') return;
    // The title bar's height moves the menu bar without resizing it.
    const watch = new ResizeObserver(place);
    watch.observe(el);
    if (el.previousElementSibling) watch.observe(el.previousElementSibling);
    return () => {
      watch.disconnect();
      frame.style.removeProperty('--frame-bars-end');
    };
  }, []);
  return bar;
}

// The menu bar stays in reach over every viewer: the viewers start below it,
// and while one is open (`aboveViewer`) the bar stacks above it, so that its
// menus open over the viewer. A dialog that asks a question first keeps the
// bar behind it until it is answered.
export function MenuBar({ t, onAction, aboveViewer = false }: { t: TFunction; onAction: (id: string) => void; aboveViewer?: boolean }) {
  const bar = useBarsEnd();
  const [open, setOpen] = useState<string | null>(null);
  const closeTimer = useRef<number | undefined>(undefined);
  const triggers = useRef(new Map<string, HTMLButtonElement>());
  const quietFocus = useRef(false);
  // The menu a step with the arrows opened, whose first item takes focus once drawn.
  const stepped = useRef<string | null>(null);
  const cancelClose = () => window.clearTimeout(closeTimer.current);
  useEffect(() => cancelClose, []);
  const closeIf = (key: string) => {
    cancelClose();
    setOpen((cur) => (cur === key ? null : cur));
  };
  // Escape closes the open menu; focus inside it goes back to its trigger,
  // which then stays closed.
  useDismissable(() => {
    const trigger = open === null ? undefined : triggers.current.get(open);
    cancelClose();
    setOpen(null);
    const focused = document.activeElement;
    if (trigger && focused !== trigger && trigger.parentElement?.contains(focused)) {
      quietFocus.current = true;
      trigger.focus();
      quietFocus.current = false;
    }
  }, open !== null);
  useLayoutEffect(() => {
    if (open === null || stepped.current !== open) return;
    stepped.current = null;
    triggers.current.get(open)?.parentElement?.querySelector<HTMLElement>('[role="menuitem"]')?.focus();
  }, [open]);
  const menus = shownMenus();
  const step = (from: string, by: 1 | -1) => {
    const at = menus.findIndex((m) => m.labelKey === from);
    const next = menus[(at + by + menus.length) % menus.length].labelKey;
    cancelClose();
    stepped.current = next;
    setOpen(next);
  };
  return (
    <nav ref={bar} className={`menu-bar${aboveViewer ? ' menu-bar--above-viewer' : ''}`} aria-label={t('shell.menu_bar')}>
      {menus.map((m) => (
        <Menu
          key={m.labelKey}
          menu={m}
          t={t}
          open={open === m.labelKey}
          onOpen={() => {
            if (quietFocus.current) return;
            cancelClose();
            setOpen(m.labelKey);
          }}
          onLeave={() => {
            cancelClose();
            closeTimer.current = window.setTimeout(() => closeIf(m.labelKey), MENU_CLOSE_DELAY_MS);
          }}
          onClose={() => closeIf(m.labelKey)}
          onAction={onAction}
          onStep={(by) => step(m.labelKey, by)}
          triggerRef={(el) => {
            if (el) triggers.current.set(m.labelKey, el);
            else triggers.current.delete(m.labelKey);
          }}
        />
      ))}
    </nav>
  );
}

const MODULE_ICONS: Record<string, typeof Cpu> = {
  command_center: LayoutDashboard,
  ai_runtime: Cpu,
  loquenta: MessageSquare,
  personas: Users,
};

interface SidebarProps {
  t: TFunction;
  open: boolean;
  activeModule: string;
  onToggle: () => void;
  onSelect: (id: string) => void;
}

export function Sidebar({ t, open, activeModule, onToggle, onSelect }: SidebarProps) {
  const toggleLabel = open ? t('shell.sidebar_collapse') : t('shell.sidebar_expand');
  return (
    <aside className={`sidebar sidebar--${open ? 'open' : 'closed'}`}>
      <button type="button" className="sidebar__toggle icon-button" title={toggleLabel} aria-label={toggleLabel} onClick={onToggle}>
        {open ? <PanelLeftClose size={14} aria-hidden="true" /> : <PanelLeftOpen size={14} aria-hidden="true" />}
      </button>
      {open && (
        <>
          <h2 className="sidebar__heading">{t('shell.modules')}</h2>
          <ul className="sidebar__modules">
            {MODULES.filter((m) => m.enabled).map((m) => {
              const Icon = MODULE_ICONS[m.id] ?? LayoutDashboard;
              return (
                <li key={m.id}>
                  <button
                    type="button"
                    className={`sidebar__module${m.id === activeModule ? ' sidebar__module--active' : ''}`}
                    data-module={m.id}
                    title={t(m.labelKey)}
                    aria-current={m.id === activeModule ? 'page' : undefined}
                    onClick={() => onSelect(m.id)}
                  >
                    <Icon size={14} aria-hidden="true" />
                    <span>{t(m.labelKey)}</span>
                  </button>
                </li>
              );
            })}
          </ul>
          <button
            type="button"
            className={`sidebar__module sidebar__settings${activeModule === SETTINGS_MODULE.id ? ' sidebar__module--active' : ''}`}
            data-module={SETTINGS_MODULE.id}
            onClick={() => onSelect(SETTINGS_MODULE.id)}
          >
            <Settings size={14} aria-hidden="true" />
            <span>{t(SETTINGS_MODULE.labelKey)}</span>
          </button>
        </>
      )}
    </aside>
  );
}

interface InspectorProps {
  t: TFunction;
  open: boolean;
  onToggle: () => void;
  authLabel: string;
  themeMode: string;
  runtime: AiRuntimeState;
}

export function Inspector({ t, open, onToggle, authLabel, themeMode, runtime }: InspectorProps) {
  // The current chat's route; null while it has none.
  const chatMode = useChatMode();
  // Open, it shows the runtime's models.
  useRuntimeWatch(open);
  const toggleLabel = open ? t('shell.inspector_collapse') : t('shell.inspector_expand');
  const report = runtime.localAiRuntime;
  const selected = runtime.selectedLocalModel;
  const selectedLoaded =
    selected !== null && report.loaded_models.some((m) => m.name === selected || m.model === selected);
  return (
    <aside className={`inspector inspector--${open ? 'open' : 'closed'}`}>
      <button type="button" className="inspector__toggle icon-button" title={toggleLabel} aria-label={toggleLabel} onClick={onToggle}>
        {open ? <PanelRightClose size={14} aria-hidden="true" /> : <PanelRightOpen size={14} aria-hidden="true" />}
      </button>
      {open && (
        <>
          <h2 className="inspector__heading">{t('shell.inspector')}</h2>
          <section className="inspector-card">
            <h3>{t('chat.mode.label')}</h3>
            <p>{chatMode === null ? t('loquenta.engineChoice.pill.unresolved') : chatMode === 'local' ? t('chat.mode.local_description') : t('chat.mode.web_description')}</p>
          </section>
          <section className="inspector-card">
            <h3>{t('auth.title')}</h3>
            {authLabel !== '' && (
              <p className="inspector-card__auth">
                <bdi>{authLabel}</bdi>
              </p>
            )}
          </section>
          <section className="inspector-card">
            <h3>{t('settings.appearance')}</h3>
            <p>{t('settings.theme_status', { mode: t(`settings.theme_${themeMode}`) })}</p>
          </section>
          <section className="inspector-card">
            <h3>{t('ai_runtime.models')}</h3>
            <p>
              {report.models.length > 0
                ? t('ai_runtime.model_count', { count: report.models.length })
                : t(`ai_runtime.status.${report.status}`)}
            </p>
            <p>{selected ? t('ai_runtime.selected_model', { model: selected }) : t('ai_runtime.no_model_selected')}</p>
            <p>
              {selectedLoaded
                ? t('ai_runtime.loaded_selected', { model: selected })
                : t('ai_runtime.loaded_count', { count: report.loaded_models.length })}
            </p>
          </section>
          <section className="inspector-card">
            <h3>{t('ai_runtime.route_boundary')}</h3>
            <p>{chatMode === 'web' ? t('ai_runtime.web_route_guard') : t('ai_runtime.local_route_guard')}</p>
          </section>
        </>
      )}
    </aside>
  );
}

export function BottomStrip({ t, onAction, hud }: { t: TFunction; onAction: (id: string) => void; hud: ReactNode }) {
  return (
    <footer className="bottom-strip" aria-label={t('shell.global_footer')}>
      <div className="bottom-strip__hud">{hud}</div>
      <div className="bottom-strip__dock" />
      <div className="ai-badge">
        <span className="ai-badge__label" title={t('ai_badge.label')}>
          {t('ai_badge.label')}
        </span>
        <button type="button" className="ai-badge__local" onClick={() => onAction('ai.badge.openDetails')}>
          {t('ai_badge.local')}
        </button>
      </div>
    </footer>
  );
}

// Panels of modules that arrive with later work say so plainly.
export function ModulePlaceholder({ t, titleKey }: { t: TFunction; titleKey: string }) {
  return (
    <div className="module-placeholder" data-placeholder={titleKey}>
      <p>{t('shell.module_unavailable', { module: t(titleKey) })}</p>
    </div>
  );
}

export function PlaceholderViewer({ t, title, onClose }: { t: TFunction; title: string; onClose: () => void }) {
  return (
    <Dialog backdropClassName="viewer-backdrop" className="viewer-panel" aria-label={title} onClose={onClose}>
      <header className="viewer-panel__header">
        <h2>{title}</h2>
        <button type="button" className="icon-button" aria-label={t('common.close')} data-dialog-close onClick={onClose}>
          <X size={14} aria-hidden="true" />
        </button>
      </header>
      <p>{t('shell.viewer_unavailable')}</p>
    </Dialog>
  );
}
