import type { KeyboardEvent as ReactKeyboardEvent } from 'react';

const KEYS = new Set(['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown', 'Home', 'End']);

// Arrow keys move along a row of tabs and open the tab they land on; Home
// and End go to the ends. In a right-to-left layout Left moves forwards.
// Put on the element holding the tabs (role tablist, or a group of
// pressed buttons).
export function onTabListKeyDown(e: ReactKeyboardEvent<HTMLElement>) {
  if (!KEYS.has(e.key) || e.ctrlKey || e.altKey || e.metaKey || e.shiftKey) return;
  const tabs = [...e.currentTarget.querySelectorAll<HTMLElement>('[role="tab"], [data-tab]')].filter(
    (el) => !(el as HTMLButtonElement).disabled,
  );
  const at = tabs.indexOf(document.activeElement as HTMLElement);
  if (at < 0 || tabs.length === 0) return;
  const rtl = getComputedStyle(e.currentTarget).direction === 'rtl';
  const forward = e.key === 'ArrowDown' || e.key === (rtl ? 'ArrowLeft' : 'ArrowRight');
  let next: number;
  if (e.key === 'Home') next = 0;
  else if (e.key === 'End') next = tabs.length - 1;
  else next = (at + (forward ? 1 : -1) + tabs.length) % tabs.length;
  e.preventDefault();
  tabs[next].focus();
  tabs[next].click();
}
