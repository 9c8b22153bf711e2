// Quit's key. The window's own close button works on every screen, the lock
// screen and the first run's gates included, so Quit's key does too: it is
// heard from the page's first script on, before the frame (and its other
// keys, which a gate stills) is read. The core holds the first close back
// and runs the safe shutdown, as for the menu's Quit.
import { invoke, windowCommands } from '../ipc';

export const QUIT_SHORTCUT = 'Ctrl+Q';
export const QUIT_ACTION = 'window.close';

let installed = false;

export function isQuitKey(e: Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'shiftKey' | 'altKey' | 'metaKey'>): boolean {
  return e.key.toLowerCase() === 'q' && e.ctrlKey && !e.shiftKey && !e.altKey && !e.metaKey;
}

// Once for the page's life; later calls change nothing. Heard as the key
// goes down to its target, ahead of the page's own handlers: a field or
// layer that keeps its keys to itself (a title being renamed in a drawer)
// never holds Quit back.
export function installQuitKey(): void {
  if (installed) return;
  installed = true;
  window.addEventListener(
    'keydown',
    (e) => {
      if (e.isComposing || !isQuitKey(e)) return;
      e.preventDefault();
      if (e.repeat) return;
      invoke(windowCommands.close).catch((err) => console.error('[quitKey] window close failed:', err));
    },
    true,
  );
}
