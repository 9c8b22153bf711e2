import { formatClock } from '../i18n/format';
import type { TFunction } from '../i18n/translate';
import { errorObjectMessage, isDiskFull } from '../lib/errors';

// The lock screen, written without React: the page's first script draws it
// as soon as the stored state says the page starts locked, before React is
// even read (main.tsx), and the shell's LockScreen later takes the very same
// elements over (LockScreen.tsx). One markup and one behaviour for both; the
// field, what was typed in it and its focus are never drawn anew.

export interface LockProps {
  t: TFunction;
  // The chosen language, in which the clock is written.
  locale: string;
  displayName: string;
  // Null until the shell is in: a password sent before waits for it.
  onUnlock: ((password: string) => Promise<void>) | null;
  // The dimmer covers the screen: the field gives up the focus meanwhile, so
  // no caret blinks (and redraws) under it while nobody is there.
  covered: boolean;
}

// In the chosen language's own forms (its digits, its hours).
export function clockText(d: Date, locale: string): string {
  return formatClock(locale, d);
}

const SVG = 'http://www.w3.org/2000/svg';

// The icon set's padlock drawings (closed for the mark, open on the button),
// drawn with the set's own attributes and class names.
const ICONS = {
  lock: {
    classes: 'lucide lucide-lock',
    node: [
      ['rect', { width: '18', height: '11', x: '3', y: '11', rx: '2', ry: '2' }],
      ['path', { d: 'M7 11V7a5 5 0 0 1 10 0v4' }],
    ],
  },
  lockOpen: {
    classes: 'lucide lucide-lock-open lucide-unlock',
    node: [
      ['rect', { width: '18', height: '11', x: '3', y: '11', rx: '2', ry: '2' }],
      ['path', { d: 'M7 11V7a5 5 0 0 1 9.9-1' }],
    ],
  },
} as const;

function icon(which: keyof typeof ICONS, size: number, extraClass = ''): SVGSVGElement {
  const { classes, node } = ICONS[which];
  const svg = document.createElementNS(SVG, 'svg');
  const attrs: Record<string, string> = {
    xmlns: SVG,
    width: String(size),
    height: String(size),
    viewBox: '0 0 24 24',
    fill: 'none',
    stroke: 'currentColor',
    'stroke-width': '2',
    'stroke-linecap': 'round',
    'stroke-linejoin': 'round',
    class: extraClass ? `${classes} ${extraClass}` : classes,
    'aria-hidden': 'true',
  };
  for (const [k, v] of Object.entries(attrs)) svg.setAttribute(k, v);
  for (const [tag, shape] of node) {
    const child = document.createElementNS(SVG, tag);
    for (const [k, v] of Object.entries(shape)) child.setAttribute(k, v);
    svg.append(child);
  }
  return svg;
}

function element<K extends keyof HTMLElementTagNameMap>(tag: K, attrs: Record<string, string> = {}): HTMLElementTagNameMap[K] {
  const el = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) el.setAttribute(k, v);
  return el;
}

export class LockView {
  readonly root: HTMLDivElement;
  readonly input: HTMLInputElement;
  private readonly clock: HTMLDivElement;
  private readonly title: HTMLHeadingElement;
  private readonly body: HTMLParagraphElement;
  private readonly username: HTMLInputElement;
  private readonly error: HTMLParagraphElement;
  private readonly button: HTMLButtonElement;
  private readonly label: Text;
  private props: LockProps;
  private busy = false;
  private failure: string | null = null;
  // Sent before the shell could check it; checked once the shell is in.
  private waiting: string | null = null;

  constructor(props: LockProps) {
    this.props = props;
    this.root = element('div', { class: 'lock-screen' });
    const form = element('form', { class: 'lock-panel', novalidate: '' });
    this.clock = element('div', { class: 'lock-clock' });
    this.title = element('h2');
    this.body = element('p', { class: 'lock-body' });
    this.username = element('input', {
      class: 'visually-hidden',
      type: 'text',
      name: 'username',
      autocomplete: 'username',
      readonly: '',
      tabindex: '-1',
      'aria-hidden': 'true',
    });
    this.input = element('input', { class: 'lock-input', type: 'password', name: 'password', autocomplete: 'current-password' });
    this.error = element('p', { class: 'gate-error', role: 'alert' });
    this.button = element('button', { type: 'submit', class: 'btn btn--primary lock-submit' });
    this.label = document.createTextNode('');
    this.button.append(icon('lockOpen', 14), this.label);
    form.append(icon('lock', 28, 'lock-mark'), this.clock, this.title, this.body, this.username, this.input, this.button);
    this.root.append(form);
    form.addEventListener('submit', (e) => {
      e.preventDefault();
      this.submit();
    });
    // Only the button's state follows the typing; the text stays the field's own.
    for (const type of ['input', 'change']) this.input.addEventListener(type, () => this.draw());
    this.draw();
  }

  get placed(): boolean {
    return this.root.isConnected;
  }

  // New texts, handler or dimmer state from the shell.
  update(props: LockProps): void {
    const wasCovered = this.props.covered;
    this.props = props;
    this.draw();
    if (this.placed && props.covered !== wasCovered) this.applyFocus();
    if (this.waiting !== null && props.onUnlock) {
      const password = this.waiting;
      this.waiting = null;
      void this.check(password);
    }
  }

  // Puts the screen into `parent`, or moves it there with what was typed, the
  // caret and the focus kept. `mark`: the screen is new on the page; start-up
  // is measured to this point, the field focused just before
  // (bench/idle_footprint.bench.mjs).
  place(parent: Element, mark: boolean): void {
    const focused = document.activeElement === this.input;
    const { selectionStart, selectionEnd, selectionDirection } = this.input;
    parent.append(this.root);
    if (focused || mark) this.applyFocus();
    if (focused && selectionStart !== null && selectionEnd !== null) {
      this.input.setSelectionRange(selectionStart, selectionEnd, selectionDirection ?? undefined);
    }
    if (mark) performance.mark?.('zv-lock-screen');
  }

  remove(): void {
    this.root.remove();
  }

  private applyFocus(): void {
    if (this.props.covered) this.input.blur();
    else this.input.focus();
  }

  private submit(): void {
    const password = this.input.value;
    if (this.busy || password === '') return;
    if (this.props.onUnlock) {
      void this.check(password);
      return;
    }
    // Enter before the shell is in: shown as busy, checked once it is.
    this.waiting = password;
    this.failure = null;
    this.busy = true;
    this.draw();
  }

  private async check(password: string): Promise<void> {
    const { onUnlock } = this.props;
    if (!onUnlock) return;
    this.failure = null;
    this.busy = true;
    this.draw();
    try {
      await onUnlock(password);
      this.input.value = '';
    } catch (err) {
      // A full disk fails the unlock whatever the password; the user can
      // mend that, so it is said.
      const { t } = this.props;
      this.failure = errorObjectMessage(err) ?? (isDiskFull(err) ? t('auth.unlock_disk_full') : t('auth.unlock_failed'));
    } finally {
      this.busy = false;
      this.draw();
    }
  }

  private draw(): void {
    const { t, locale, displayName, covered } = this.props;
    const name = displayName || t('auth.local_profile');
    if (covered) this.root.setAttribute('data-covered', '');
    else this.root.removeAttribute('data-covered');
    this.clock.textContent = clockText(new Date(), locale);
    this.title.textContent = t('lock.title');
    this.body.textContent = t('lock.body', { name });
    this.username.value = name;
    this.input.setAttribute('aria-label', t('auth.local_password'));
    if (this.failure === null) this.error.remove();
    else {
      this.error.textContent = this.failure;
      if (!this.error.isConnected) this.input.after(this.error);
    }
    this.button.disabled = this.busy || this.input.value === '';
    this.label.data = this.busy ? t('common.loading') : t('lock.unlock');
  }
}
