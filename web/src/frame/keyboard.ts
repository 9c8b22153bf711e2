import { createContext, useContext, useEffect, useRef, type KeyboardEvent as ReactKeyboardEvent } from 'react';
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

// Up and Down move among a menu's items, wrapping; Home and End go to the ends.
export function moveInMenu(e: ReactKeyboardEvent<HTMLElement>) {
  const items = [...e.currentTarget.querySelectorAll<HTMLElement>('[role="menuitem"]')];
  const at = items.indexOf(document.activeElement as HTMLElement);
  let next: number;
  if (e.key === 'ArrowDown') next = (at + 1) % items.length;
  else if (e.key === 'ArrowUp') next = (at - 1 + items.length) % items.length;
  else if (e.key === 'Home') next = 0;
  else if (e.key === 'End') next = items.length - 1;
  else return;
  e.preventDefault();
  items[next]?.focus();
}
