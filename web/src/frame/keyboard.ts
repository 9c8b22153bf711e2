import { createContext, useContext, useEffect, useLayoutEffect, useRef, type KeyboardEvent as ReactKeyboardEvent } from 'react';
import { MENUS } from './navigation';
import { QUIT_ACTION } from './quitKey';

// True while a gate covers the frame. Anything that listens to the keyboard or
// runs work on its own outside the frame's DOM reads it and stands still.
export const GateContext = createContext(false);
export const useGated = () => useContext(GateContext);

interface Chord {
  ctrl: boolean;
  shift: boolean;
  alt: boolean;
  key: string;
}

// A shortcut label as the menus show it ("Ctrl+Shift+Z", "Ctrl+,", "F11").
export function parseShortcut(label: string): Chord | null {
  const parts = label.split('+');
  const key = parts.pop();
  if (!key) return null;
  const mods = new Set(parts.map((p) => p.toLowerCase()));
  for (const m of mods) if (m !== 'ctrl' && m !== 'shift' && m !== 'alt') return null;
  return { ctrl: mods.has('ctrl'), shift: mods.has('shift'), alt: mods.has('alt'), key: key.toLowerCase() };
}

export function matchesChord(e: Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'shiftKey' | 'altKey' | 'metaKey'>, c: Chord) {
  return (
    e.key.toLowerCase() === c.key &&
    e.ctrlKey === c.ctrl &&
    e.shiftKey === c.shift &&
    e.altKey === c.alt &&
    !e.metaKey
  );
}

// Every shortcut a shown menu item promises, with the action it runs.
export function menuShortcuts(): { chord: Chord; action: string }[] {
  const out: { chord: Chord; action: string }[] = [];
  for (const menu of MENUS) {
    for (const item of menu.items) {
      if (!item.shown || !item.shortcut || !item.action) continue;
      const chord = parseShortcut(item.shortcut);
      if (chord) out.push({ chord, action: item.action });
    }
  }
  return out;
}

// Layers that Escape closes, newest on top: open menus, viewers, legal
// documents, dismissable modals. Gates never register here.
const layers: { close: () => void }[] = [];

export function useDismissable(close: () => void, active = true) {
  const latest = useRef(close);
  latest.current = close;
  useEffect(() => {
    if (!active) return;
    const layer = { close: () => latest.current() };
    layers.push(layer);
    return () => {
      const i = layers.indexOf(layer);
      if (i >= 0) layers.splice(i, 1);
    };
  }, [active]);
}

// Closes the newest layer; false when there was none.
export function dismissTop(): boolean {
  const top = layers.at(-1);
  if (!top) return false;
  top.close();
  return true;
}

// The frame's keyboard: Escape closes the newest layer and the menus'
// shortcuts run their actions. Nothing of this runs while a gate is up. The
// listener is attached once, when the shell mounts, so it hears a key before
// the window listeners of anything opened later, which can leave an Escape
// it took (default prevented) alone.
export function useShellKeys(gated: boolean, onAction: (id: string) => void) {
  const latest = useRef({ gated, onAction });
  latest.current = { gated, onAction };
  useEffect(() => {
    // Quit's key is heard apart, on every screen (quitKey.ts).
    const shortcuts = menuShortcuts().filter((s) => s.action !== QUIT_ACTION);
    const onKey = (e: KeyboardEvent) => {
      if (latest.current.gated || e.defaultPrevented || e.isComposing) return;
      if (e.key === 'Escape' && !e.ctrlKey && !e.altKey && !e.metaKey && !e.shiftKey) {
        if (dismissTop()) e.preventDefault();
        return;
      }
      const hit = shortcuts.find((s) => matchesChord(e, s.chord));
      if (!hit) return;
      e.preventDefault();
      if (!e.repeat) latest.current.onAction(hit.action);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
}

// A menu opened from the keyboard puts focus on its first item: call the
// returned function before opening it with a key.
export function useFocusFirstItem(open: boolean, root: { current: HTMLElement | null }): () => void {
  const pending = useRef(false);
  useEffect(() => {
    if (!open || !pending.current) return;
    pending.current = false;
    root.current?.querySelector<HTMLElement>('[role="menuitem"]')?.focus();
  }, [open, root]);
  return () => {
    pending.current = true;
  };
}

// A menu's items of every kind (plain, radio, check), those that can be used.
const MENU_ITEMS = '[role="menuitem"], [role="menuitemradio"], [role="menuitemcheckbox"]';
const menuItems = (menu: HTMLElement) => [...menu.querySelectorAll<HTMLElement>(MENU_ITEMS)].filter((el) => !el.matches(':disabled'));

// Up and Down move among a menu's items, wrapping; Home and End go to the
// ends. From a field of the menu (its search) Down goes to the first item and
// Up to the last, while Home and End stay the field's.
export function moveInMenu(e: ReactKeyboardEvent<HTMLElement>) {
  if (e.ctrlKey || e.altKey || e.metaKey || e.shiftKey) return;
  const items = menuItems(e.currentTarget);
  if (items.length === 0) return;
  const at = items.indexOf(document.activeElement as HTMLElement);
  const n = items.length;
  let next: number;
  if (e.key === 'ArrowDown') next = at < 0 ? 0 : (at + 1) % n;
  else if (e.key === 'ArrowUp') next = at < 0 ? n - 1 : (at - 1 + n) % n;
  else if (at >= 0 && e.key === 'Home') next = 0;
  else if (at >= 0 && e.key === 'End') next = n - 1;
  else return;
  e.preventDefault();
  items[next].focus();
  items[next].scrollIntoView?.({ block: 'nearest' });
}

// The button that opens the menu `root` holds.
const menuButton = (root: HTMLElement | null) => root?.querySelector<HTMLElement>('[aria-haspopup]') ?? null;

// What every menu of a control does as a menu (the menu bar keeps its own
// opening and closing): opened, focus goes into it; Escape closes it as the newest layer, a press outside
// closes it, and when it closes with focus inside it or lost (the chosen
// item gone with the menu), focus goes back to its button. What a choice
// opens (a dialog, a field) keeps the focus it takes.
export function useMenu(open: boolean, close: () => void, root: { current: HTMLElement | null }) {
  const latest = useRef(close);
  latest.current = close;
  useDismissable(() => latest.current(), open);
  useEffect(() => {
    if (!open) return;
    const onDown = (e: PointerEvent) => {
      if (root.current && e.target instanceof Node && !root.current.contains(e.target)) latest.current();
    };
    document.addEventListener('pointerdown', onDown, true);
    return () => document.removeEventListener('pointerdown', onDown, true);
  }, [open, root]);
  const wasOpen = useRef(open);
  useLayoutEffect(() => {
    const closed = wasOpen.current && !open;
    const opened = !wasOpen.current && open;
    wasOpen.current = open;
    // Opened, it takes focus (unless a field of its own took it): on its
    // chosen item, else its first.
    const menu = root.current?.querySelector<HTMLElement>('[role="menu"]');
    if (opened && menu && !menu.contains(document.activeElement)) {
      const all = menuItems(menu);
      (all.find((el) => el.getAttribute('aria-checked') === 'true') ?? all[0])?.focus({ preventScroll: true });
    }
    if (!closed) return;
    const at = document.activeElement;
    const lost = at === null || at === document.body || (root.current?.contains(at) ?? false);
    const button = menuButton(root.current);
    if (lost && button && button !== at) button.focus({ preventScroll: true });
  }, [open, root]);
}
