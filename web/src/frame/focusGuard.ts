// Focus never rests on the page itself: when what held it goes away (a menu
// item that opened a module, a gate that let the user in, a button that
// disabled itself, a field that closed), it moves to what the page shows now:
// the newest open layer, else the open gate, else the heading of the shown
// module. A click on blank space is the user's choice and is left alone.
import { useEffect } from 'react';
import { focusPlacedByPage, newestLayerTarget } from './Dialog';
import { tabbables } from './GateLayer';

const INTERACTIVE = 'a[href], button, input, select, textarea, [tabindex], [contenteditable="true"], label';
const CLICK_GRACE_MS = 1000;

export function focusTarget(doc: Document = document): HTMLElement | null {
  const layer = newestLayerTarget();
  if (layer) return layer;
  const gate = doc.querySelector<HTMLElement>('.gate-layer');
  if (gate && gate.childElementCount > 0) return tabbables(gate)[0] ?? gate;
  return doc.querySelector<HTMLElement>('.main-panel__title');
}

function fallen(): boolean {
  const a = document.activeElement;
  return a === null || a === document.body || a === document.documentElement;
}

// Hands focus to `el` when it was lost while some work ran (its control
// disabled or redrawn): it is on the page itself, on the module's heading
// where the guard put it, or still on the disabled control. Focus the user
// moved anywhere else stays there.
export function focusIfLost(el: HTMLElement | null | undefined): void {
  if (!el || !el.isConnected) return;
  const a = document.activeElement;
  if (fallen() || a?.matches('.main-panel__title, :disabled')) el.focus({ preventScroll: true });
  if (document.activeElement === el) el.scrollIntoView?.({ block: 'nearest', inline: 'nearest' });
}

export function useFocusGuard(): void {
  useEffect(() => {
    let click: { target: Element; at: number } | null = null;
    let queued = 0;
    const chosenByClick = () =>
      click !== null &&
      performance.now() - click.at < CLICK_GRACE_MS &&
      click.target.isConnected &&
      click.target.closest(INTERACTIVE) === null;
    const rescue = () => {
      queued = 0;
      if (!fallen() || chosenByClick()) return;
      const target = focusTarget();
      if (target) focusPlacedByPage(target);
    };
    // Checked after the frame that removed or disabled what had focus, once
    // the page has put up what replaces it.
    const check = () => {
      if (queued === 0 && fallen()) queued = requestAnimationFrame(rescue);
    };
    const onPointer = (e: PointerEvent) => {
      if (e.target instanceof Element) click = { target: e.target, at: performance.now() };
    };
    const onFocusOut = (e: FocusEvent) => {
      if (e.relatedTarget === null) setTimeout(check, 0);
    };
    // A removed element takes its focus with it without any focus event.
    const mo = new MutationObserver(check);
    mo.observe(document.body, { childList: true, subtree: true });
    document.addEventListener('pointerdown', onPointer, true);
    document.addEventListener('focusout', onFocusOut, true);
    return () => {
      mo.disconnect();
      cancelAnimationFrame(queued);
      document.removeEventListener('pointerdown', onPointer, true);
      document.removeEventListener('focusout', onFocusOut, true);
    };
  }, []);
}
