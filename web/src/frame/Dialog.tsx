import {
  useLayoutEffect,
  useRef,
  type HTMLAttributes,
  type KeyboardEvent as ReactKeyboardEvent,
  type MouseEvent as ReactMouseEvent,
  type ReactNode,
  type RefObject,
} from 'react';
import { tabbables } from './GateLayer';
import { useDismissable, useGated } from './keyboard';

// Open modal layers, newest last. Only the newest keeps focus inside itself,
// so a confirmation opened over a viewer owns the keyboard until it closes.
const open: RefObject<HTMLElement | null>[] = [];

const TEXT_FIELDS =
  'input:not([type="checkbox"]):not([type="radio"]):not([type="button"]):not([type="submit"]):not([type="reset"]), textarea, select';

// Where focus goes when a layer opens: a control the layer marks (when it
// can take focus yet), else its first text field, else its first other
// field, else its first control that is not a close button, else the layer.
function initialTarget(panel: HTMLElement): HTMLElement {
  const stops = tabbables(panel);
  const marked = panel.querySelector<HTMLElement>('[data-autofocus]');
  if (marked && stops.includes(marked)) return marked;
  const field = stops.find((el) => el.matches(TEXT_FIELDS)) ?? stops.find((el) => el.matches('input'));
  if (field) return field;
  const control = stops.find((el) => !el.matches('[data-dialog-close]'));
  return control ?? stops[0] ?? panel;
}

// The control focus goes back to on close. An item of a menu is gone by
// then; its menu's title stands for it.
function openerOf(el: Element | null): HTMLElement | null {
  if (!(el instanceof HTMLElement) || el === document.body) return null;
  const menu = el.closest('[role="menu"]');
  const trigger = menu?.parentElement?.querySelector<HTMLElement>('[aria-haspopup]');
  return trigger ?? el;
}

// The control the user last put focus on, standing for itself (an item of a
// menu stands for the menu's button, read while the item is still there), and
// where the page itself last put focus that had fallen (focusGuard.ts).
let lastStandIn: HTMLElement | null = null;
let placedByPage: Element | null = null;
if (typeof document !== 'undefined') {
  document.addEventListener(
    'focusin',
    (e) => {
      if (e.target !== placedByPage) lastStandIn = openerOf(e.target as Element | null);
    },
    true,
  );
  // A key or a press from where the page put focus makes that place the user's.
  const own = () => {
    if (document.activeElement === placedByPage) placedByPage = null;
  };
  document.addEventListener('keydown', own, true);
  document.addEventListener('pointerdown', own, true);
}

export function focusPlacedByPage(el: HTMLElement): void {
  placedByPage = el;
  el.focus({ preventScroll: true });
}

// The one rule for what a layer gives focus back to: the control that had it
// when the layer opened; when a layer opens after that control went away (a
// menu closed by the choice that opens it, the layer coming once some reading
// is done), focus is lost or rests where the page put it, and the control the
// user last had stands in.
function layerOpener(): HTMLElement | null {
  const at = document.activeElement;
  const lost = at === null || at === document.body || at === document.documentElement || at === placedByPage;
  if (lost && canTakeFocus(lastStandIn)) return lastStandIn;
  return openerOf(at);
}

// Where focus belongs while a layer is open: the newest layer's own target.
export function newestLayerTarget(): HTMLElement | null {
  for (let i = open.length - 1; i >= 0; i--) {
    const el = open[i].current;
    if (el && el.isConnected) return initialTarget(el);
  }
  return null;
}

// Focus goes back at once; the control is brought just into view once the
// update that closed the layer is in place: a row that update adds above the
// control (inserted after this runs) may push it past the bottom of its
// scrolling area. A focused control is never left hidden, and one in view
// stays put.
function reveal(el: HTMLElement) {
  el.focus({ preventScroll: true });
  queueMicrotask(() => {
    if (document.activeElement === el) el.scrollIntoView?.({ block: 'nearest', inline: 'nearest' });
  });
}

function canTakeFocus(el: HTMLElement | null): el is HTMLElement {
  return el !== null && el.isConnected && el.closest('[inert], [hidden]') === null && !(el as HTMLButtonElement).disabled;
}

export interface LayerOptions {
  // Escape and the backdrop call it; a layer without it closes only through its own controls.
  onClose?: () => void;
  // False while the layer must not close by Escape (work in progress, a
  // step that must be answered).
  escape?: boolean;
  // False for a popover that leaves the rest of the page reachable.
  modal?: boolean;
}

// Focus in on open, Tab kept inside, Escape through the shell's layers, and
// focus back to the opener on close. The returned handler goes on the panel.
export function useLayer(panel: RefObject<HTMLElement | null>, { onClose, escape = true, modal = true }: LayerOptions) {
  const gated = useGated();
  const opener = useRef<HTMLElement | null | undefined>(undefined);
  // Read while rendering the first time: a field of the layer that focuses
  // itself when mounted would otherwise be taken for the opener.
  if (opener.current === undefined) opener.current = layerOpener();

  // A layer that may not close now still takes Escape, so that Escape never
  // reaches what lies beneath it.
  useDismissable(() => {
    if (escape) onClose?.();
  }, !gated);

  // The stack comes first: on close it lets go before focus moves back, and on
  // open it holds the new layer before focus moves in, so the layer below
  // never pulls focus back to itself.
  useLayoutEffect(() => {
    if (gated || !modal) return;
    open.push(panel);
    const onFocusIn = (e: FocusEvent) => {
      const el = panel.current;
      if (open.at(-1) !== panel || !el) return;
      const to = e.target as Node | null;
      if (to && el.contains(to)) return;
      // A gate keeps focus its own way; the two must never pull against each other.
      if (to instanceof Element && to.closest('.gate-layer') && !el.closest('.gate-layer')) return;
      // The menu bar stays in reach over every layer, so that Quit and the
      // other menus work whatever is open: pulled back, the focus would close
      // the menu under the pointer before its item is clicked.
      if (to instanceof Element && to.closest('.menu-bar')) return;
      initialTarget(el).focus({ preventScroll: true });
    };
    document.addEventListener('focusin', onFocusIn);
    return () => {
      document.removeEventListener('focusin', onFocusIn);
      const i = open.indexOf(panel);
      if (i >= 0) open.splice(i, 1);
    };
  }, [panel, gated, modal]);

  useLayoutEffect(() => {
    const el = panel.current;
    if (el && !el.contains(document.activeElement)) initialTarget(el).focus({ preventScroll: true });
    return () => {
      const focused = document.activeElement;
      const lost = focused === null || focused === document.body || (el?.contains(focused) ?? false);
      // Focus moved on by the user (a click elsewhere) stays where it went.
      if (lost && canTakeFocus(opener.current ?? null)) reveal(opener.current!);
    };
  }, [panel]);

  return (e: ReactKeyboardEvent) => {
    const el = panel.current;
    if (!modal || !el || e.key !== 'Tab' || e.ctrlKey || e.altKey || e.metaKey) return;
    if (open.at(-1) !== panel) return;
    const stops = tabbables(el);
    const at = stops.indexOf(document.activeElement as HTMLElement);
    let next: HTMLElement | undefined;
    if (stops.length === 0) next = el;
    else if (e.shiftKey && at <= 0) next = stops[stops.length - 1];
    else if (!e.shiftKey && (at === -1 || at === stops.length - 1)) next = stops[0];
    if (!next) return;
    e.preventDefault();
    next.focus({ preventScroll: true });
  };
}

// A press that both starts and ends on the backdrop itself closes; a text
// selection dragged out of the panel does not.
function useBackdrop(close: (() => void) | undefined) {
  const down = useRef(false);
  return {
    onMouseDown: (e: ReactMouseEvent) => {
      down.current = e.target === e.currentTarget;
    },
    onClick: (e: ReactMouseEvent) => {
      const start = down.current;
      down.current = false;
      // A click with no press before it (assistive technology) counts too.
      if (e.target === e.currentTarget && (start || e.detail === 0)) close?.();
    },
  };
}

type PanelAttrs = Omit<HTMLAttributes<HTMLElement>, 'role' | 'className' | 'children' | 'onKeyDown'>;

export interface DialogProps extends LayerOptions, PanelAttrs {
  className: string;
  // Without one the panel sits over what is already dimmed (a step inside a viewer).
  backdropClassName?: string;
  // Whether a press on the backdrop closes; as Escape does unless told.
  backdropCloses?: boolean;
  role?: 'dialog' | 'alertdialog';
  as?: 'div' | 'form' | 'aside' | 'section';
  noValidate?: boolean;
  children: ReactNode;
}

// A modal dialog over a backdrop.
export function Dialog({
  className,
  backdropClassName,
  backdropCloses,
  role = 'dialog',
  as: Panel = 'div',
  onClose,
  escape = true,
  modal = true,
  children,
  ...attrs
}: DialogProps) {
  const panel = useRef<HTMLElement>(null);
  const onKeyDown = useLayer(panel, { onClose, escape, modal });
  const backdrop = useBackdrop((backdropCloses ?? escape) ? onClose : undefined);
  const P = Panel as 'div';
  const body = (
    <P
      {...(attrs as HTMLAttributes<HTMLDivElement>)}
      ref={panel as RefObject<HTMLDivElement>}
      className={className}
      role={role}
      aria-modal={modal ? 'true' : undefined}
      tabIndex={-1}
      onKeyDown={onKeyDown}
    >
      {children}
    </P>
  );
  if (backdropClassName === undefined) return body;
  return (
    <div className={backdropClassName} {...backdrop}>
      {body}
    </div>
  );
}

export interface DrawerProps extends LayerOptions, PanelAttrs {
  className: string;
  backdropClassName: string;
  children: ReactNode;
}

// A panel sliding in at an edge, beside a backdrop that closes it.
export function Drawer({ className, backdropClassName, onClose, escape = true, children, ...attrs }: DrawerProps) {
  const panel = useRef<HTMLElement>(null);
  const onKeyDown = useLayer(panel, { onClose, escape });
  return (
    <>
      <div className={backdropClassName} onClick={() => onClose?.()} />
      <aside
        {...attrs}
        ref={panel}
        className={className}
        role="dialog"
        aria-modal="true"
        tabIndex={-1}
        onKeyDown={onKeyDown}
      >
        {children}
      </aside>
    </>
  );
}
