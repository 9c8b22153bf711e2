import { useEffect, useRef, type KeyboardEvent as ReactKeyboardEvent, type ReactNode } from 'react';

const CANDIDATES = 'a[href], button, input, select, textarea, iframe, [tabindex], [contenteditable="true"]';

// The elements Tab visits inside `root`, in document order.
export function tabbables(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(CANDIDATES)].filter(
    (el) =>
      el.tabIndex >= 0 &&
      !(el as HTMLButtonElement).disabled &&
      !(el instanceof HTMLInputElement && el.type === 'hidden') &&
      el.closest('[inert], [hidden]') === null,
  );
}

// Hosts the gates. While it holds one, focus stays inside it: Tab and
// Shift+Tab wrap around its controls, and focus that lands anywhere else is
// brought back, so nothing behind a gate can be reached by the keyboard.
export function GateLayer({ children, active }: { children: ReactNode; active: boolean }) {
  const root = useRef<HTMLDivElement>(null);
  const lastInside = useRef<HTMLElement | null>(null);

  useEffect(() => {
    if (!active) return;
    const layer = root.current;
    if (!layer) return;
    const bringBack = () => {
      const back = lastInside.current;
      (back && back.isConnected && layer.contains(back) ? back : layer).focus({ preventScroll: true });
    };
    // A gate that focuses a field of its own keeps it; otherwise the layer
    // takes focus so the first Tab lands on the gate's first control.
    if (!layer.contains(document.activeElement)) bringBack();
    const onFocusIn = (e: FocusEvent) => {
      const to = e.target as Node | null;
      if (to && layer.contains(to)) {
        lastInside.current = to as HTMLElement;
        return;
      }
      bringBack();
    };
    document.addEventListener('focusin', onFocusIn, true);
    return () => {
      document.removeEventListener('focusin', onFocusIn, true);
      lastInside.current = null;
      // A gate that closes takes the focus with it: the layer stays on the
      // page, empty, and would otherwise keep it. Let go, the focus is moved
      // on to what the page shows now (focusGuard.ts).
      const held = document.activeElement;
      if (held instanceof HTMLElement && layer.contains(held)) held.blur();
    };
  }, [active]);

  const onKeyDown = (e: ReactKeyboardEvent) => {
    if (!active || e.key !== 'Tab' || e.ctrlKey || e.altKey || e.metaKey) return;
    const layer = root.current;
    if (!layer) return;
    const stops = tabbables(layer);
    const at = stops.indexOf(document.activeElement as HTMLElement);
    let next: HTMLElement | undefined;
    if (stops.length === 0) next = layer;
    else if (e.shiftKey && at <= 0) next = stops[stops.length - 1];
    else if (!e.shiftKey && (at === -1 || at === stops.length - 1)) next = stops[0];
    if (!next) return;
    e.preventDefault();
    next.focus({ preventScroll: true });
  };

  return (
    <div ref={root} className="gate-layer" tabIndex={-1} onKeyDown={onKeyDown}>
      {children}
    </div>
  );
}
