import { LockView } from '../gates/lockView';
import { showDocumentLanguage } from '../i18n/locales';
import { makeT, type Tables } from '../i18n/translate';
import type { FirstScreen } from './boot';
import { frameLook } from './frameLook';

// The lock screen drawn by the page's first script, before React is read:
// reading React and the shell's first render took about a tenth of a second
// of every start. The shell's LockScreen takes these elements over when it is
// drawn; until then they sit in a frame of their own, dressed as the shell's
// frame will be (language, direction, theme, font, text size).
let atStart: { view: LockView; frame: HTMLElement } | null = null;

export function drawLockAtStart(first: FirstScreen, tables: Tables): void {
  if (atStart !== null) return;
  const look = frameLook(first.state.preferences, first.locale);
  showDocumentLanguage(first.locale);
  const frame = document.createElement('div');
  frame.className = 'shell-frame';
  for (const [k, v] of Object.entries(look.attributes)) frame.setAttribute(k, v);
  frame.style.setProperty('--font-scale', look.fontScale);
  document.body.append(frame);
  const view = new LockView({ t: makeT(tables, first.locale), locale: first.locale, displayName: first.state.profile.displayName, onUnlock: null, covered: false });
  view.place(frame, true);
  atStart = { view, frame };
}

// Moves the lock screen drawn at start into `parent`, what was typed and the
// focus with it; null when none was drawn (or it was taken already).
export function adoptLockAtStart(parent: Element): LockView | null {
  if (atStart === null) return null;
  const { view, frame } = atStart;
  atStart = null;
  view.place(parent, false);
  frame.remove();
  return view;
}
