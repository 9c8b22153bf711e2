// Every text the style sheets colour reads at 4.5:1 or more against what it is
// drawn on, in every theme. The themes' variables are read from the global
// sheet as the window reads them; a translucent ground (a card's glass, a
// hovered row, a badge's tint) is laid over the surface beneath it, and a
// translucent text over its ground, before the ratio is taken the WCAG way.
import { describe, expect, it } from 'vitest';
import { THEMES } from './settings/SettingsPanel';
import { classNesting } from './test/classNesting';
import { allRules, splitTopLevel, type SheetRule } from './test/styleSheets';

const MINIMUM = 4.5;

// A ground is its layers from the bottom up: each a colour as a sheet writes
// it, or a selector standing for the background its rule sets.
type Ground = string[];

const SURFACES = ['var(--surface-0)', 'var(--surface-1)', 'var(--surface-2)', 'var(--surface-3)'];
const over = (...layers: string[]): Ground[] => SURFACES.map((s) => [s, ...layers]);
// Where a text sits unless the table below says more: a panel, a rail, a
// card or dialog, a menu or toast; bare, under a card's glass, or on a row
// the pointer is over.
const COMMON: Ground[] = [...over(), ...over('var(--glass-bg)'), ...over('var(--glass-bg-strong)')];
const TINTS = ['--accent-soft', '--accent-bg', '--threat-soft', '--verified-soft', '--warning-soft'];

const USER_MESSAGE: Ground = ['.main-panel', '.loquenta__message--user'];

// The grounds a text has beyond its own rule's: one that takes its colour
// from an ancestor (a selected row, an active option, a hovered menu item),
// or sits on a ground of its own.
const GROUNDS: Record<string, Ground[]> = {
  // The frame's own colour, which every text no rule colours inherits, on
  // every ground the page draws, inline code's included.
  '.shell-frame': [...COMMON, ...TINTS.flatMap((t) => over(`var(${t})`)), ['var(--surface-4)']],
  '.btn--danger': [...over('.btn--danger'), ...over('.btn--danger:hover:not(:disabled)')],
  '.menu-item__shortcut': [...COMMON, ['.menu-popover', '.menu-item:hover']],
  '.session-item__meta': [...COMMON, ['.session-drawer', '.session-item--active']],
  '.corpus-item__model': [...COMMON, ['.corpus-drawer', '.corpus-item--active']],
  '.corpus-item__counts': [...COMMON, ['.corpus-drawer', '.corpus-item--active']],
  '.corpus-item__hint': [...COMMON, ['.corpus-drawer', '.corpus-item--active']],
  '.corpus-item__folder-label': [...COMMON, ['.corpus-drawer', '.corpus-item--active']],
  '.option-button__note': [...COMMON, ['.main-panel', '.settings-section', '.option-button--active']],
  '.engine-choice-picker__option ul': [...COMMON, ['.confirm-dialog', '.engine-choice-picker__option--selected']],
  '.ws-source__index': [...COMMON, ...over('.ws-source.is-active-citation')],
  '.ws-source__link': [...COMMON, ...over('.ws-source.is-active-citation')],
  '.ws-source__preview': [...COMMON, ...over('.ws-source.is-active-citation')],
  '.version-history__tag': [...COMMON, ['.version-history', '.version-history__version--active']],
  '.version-history__tag--new': [...COMMON, ['.version-history', '.version-history__version--active']],
  // A message of the user's, on its red tint: its label, badge, disclosure and copy button.
  '.eyebrow--accent': [...COMMON, USER_MESSAGE],
  '.per-turn-pii-badge__pill': [...over('.per-turn-pii-badge__pill'), [...USER_MESSAGE, '.per-turn-pii-badge__pill']],
  '.per-turn-pii-badge--off .per-turn-pii-badge__pill': [
    ...over('.per-turn-pii-badge--off .per-turn-pii-badge__pill'),
    [...USER_MESSAGE, '.per-turn-pii-badge--off .per-turn-pii-badge__pill'],
  ],
  '.scrub-disclosure__toggle': [...COMMON, USER_MESSAGE],
  '.muted': [...COMMON, USER_MESSAGE],
  '.loquenta__message-copy': [...COMMON, USER_MESSAGE],
  '.idle-dimmer__clock': [['.idle-dimmer']],
  '.idle-dimmer--active .idle-dimmer__clock': [['.idle-dimmer']],
  '.idle-dimmer__hint': [['.idle-dimmer']],
  ...Object.fromEntries(
    ['comment', 'keyword', 'builtin', 'string', 'attr-value', 'number', 'boolean', 'function', 'class-name', 'operator', 'punctuation'].map(
      (token) => [`.code-fence .token.${token}`, [['.code-fence']]],
    ),
  ),
};

// Rules whose colour is a symbol's, not a text's (an icon, a mark, a
// spinner), or the colour a persona was given by its author.
const SYMBOLS = [
  '.lock-mark',
  '.personas-module__icon',
  '.engine-choice-picker__check',
  '.routing-gate__icon',
  '.routing-gate__card--probe-failed .routing-gate__icon',
  '.brain-sync-overlay__glyph .spin',
  '.toast__icon',
  '.persona-pill__icon',
  '.persona-pill__pipeline',
  '.persona-card__icon',
  '.persona-modal__icon',
];

interface Rgba {
  r: number;
  g: number;
  b: number;
  a: number;
}

const value = (rule: SheetRule, property: string) => rule.declarations.filter(([p]) => p === property).at(-1)?.[1];

// Custom properties a rule of the global sheet declares.
function customProperties(selector: string): Map<string, string> {
  const out = new Map<string, string>();
  for (const r of allRules.filter((x) => x.sheet === './styles.css' && x.selectors.includes(selector))) {
    for (const [p, v] of r.declarations) if (p.startsWith('--')) out.set(p, v);
  }
  return out;
}

// "var(--name, fallback)" replaced by the variable's value, or by the fallback
// where the variable is not set.
function resolve(text: string, vars: Map<string, string>, depth = 0): string {
  const at = text.indexOf('var(');
  if (at < 0) return text;
  if (depth > 20) throw new Error(`variables refer to each other: ${text}`);
  let close = at + 4;
  for (let depth = 1; depth > 0; close++) {
    if (close >= text.length) throw new Error(`unclosed var(): ${text}`);
    if (text[close] === '(') depth++;
    else if (text[close] === ')') depth--;
  }
  close--;
  const [name, ...fallback] = splitTopLevel(text.slice(at + 4, close), ',');
  const found = vars.get(name.trim()) ?? (fallback.length > 0 ? fallback.join(',').trim() : undefined);
  if (found === undefined) throw new Error(`${name.trim()} is not set`);
  return resolve(text.slice(0, at) + found + text.slice(close + 1), vars, depth + 1);
}

// A custom property holding var() takes its value where it is declared, so
// the root's are read against the root's and a theme's against the theme's.
function themeVariables(theme: string): Map<string, string> {
  const root = customProperties(':root');
  const vars = new Map([...root].map(([k, v]) => [k, resolve(v, root)]));
  const own = customProperties(`.shell-frame[data-theme='${theme}']`);
  const merged = new Map([...vars, ...own]);
  for (const [k, v] of own) vars.set(k, resolve(v, merged));
  return vars;
}

function parseColour(text: string): Rgba {
  const t = text.trim().toLowerCase();
  if (t === 'transparent') return { r: 0, g: 0, b: 0, a: 0 };
  const hex = /^#([0-9a-f]{3}|[0-9a-f]{6})$/.exec(t);
  if (hex) {
    const h = hex[1].length === 3 ? [...hex[1]].map((c) => c + c).join('') : hex[1];
    return { r: parseInt(h.slice(0, 2), 16), g: parseInt(h.slice(2, 4), 16), b: parseInt(h.slice(4, 6), 16), a: 1 };
  }
  const fn = /^rgba?\(\s*([\d.]+)\s*,\s*([\d.]+)\s*,\s*([\d.]+)\s*(?:,\s*([\d.]+)\s*)?\)$/.exec(t);
  if (fn) return { r: Number(fn[1]), g: Number(fn[2]), b: Number(fn[3]), a: fn[4] === undefined ? 1 : Number(fn[4]) };
  throw new Error(`not a colour this test reads: ${text}`);
}

const layOver = (top: Rgba, under: Rgba): Rgba => ({
  r: top.r * top.a + under.r * (1 - top.a),
  g: top.g * top.a + under.g * (1 - top.a),
  b: top.b * top.a + under.b * (1 - top.a),
  a: 1,
});

function luminance(c: Rgba): number {
  const f = (v: number) => {
    const s = v / 255;
    return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * f(c.r) + 0.7152 * f(c.g) + 0.0722 * f(c.b);
}

function contrast(text: Rgba, ground: Rgba): number {
  const [hi, lo] = [luminance(layOver(text, ground)), luminance(ground)].sort((a, b) => b - a);
  return (hi + 0.05) / (lo + 0.05);
}

const rulesOf = (selector: string) => allRules.filter((r) => r.selectors.includes(selector));

function background(selector: string): string {
  const set = rulesOf(selector).map((r) => value(r, 'background') ?? value(r, 'background-color')).filter((v) => v !== undefined);
  if (set.length === 0) throw new Error(`no rule sets the background of ${selector}`);
  return set.at(-1)!;
}

function groundColour(ground: Ground, vars: Map<string, string>): Rgba {
  let under: Rgba = { r: 0, g: 0, b: 0, a: 1 };
  for (const layer of ground) under = layOver(parseColour(resolve(layer.startsWith('.') ? background(layer) : layer, vars)), under);
  return under;
}

const isGround = (v: string | undefined): v is string => v !== undefined && !/^(none|transparent)$/.test(v);

// A text the components draw inside a control with a ground of its own (a
// badge inside a coloured button) is read on that control too, its own tint
// laid over the control's.
const NESTING = classNesting();
function controlGrounds(selector: string, own: string | undefined): Ground[] {
  const inner = /^\.([\w-]+)$/.exec(selector)?.[1];
  if (inner === undefined) return [];
  return NESTING.filter(([outer, i]) => i === inner && rulesOf(`.${outer}`).some((r) => isGround(value(r, 'background') ?? value(r, 'background-color')))).flatMap(
    ([outer]) => (isGround(own) ? over(`.${outer}`, own) : over(`.${outer}`)),
  );
}

// Every rule that colours a text, each of its selectors apart, with the
// grounds that text is read on: the table's, else its own background (over
// each surface, when it lets them through), else the common ones; and the
// grounds of the controls it is drawn inside.
function textRules(): { selector: string; sheet: string; colour: string; grounds: Ground[] }[] {
  const out = [];
  for (const rule of allRules) {
    const colour = value(rule, 'color');
    if (colour === undefined || /^(inherit|currentcolor)$/i.test(colour)) continue;
    const own = value(rule, 'background') ?? value(rule, 'background-color');
    for (const selector of rule.selectors) {
      if (SYMBOLS.includes(selector)) continue;
      let grounds = GROUNDS[selector];
      if (grounds === undefined && isGround(own)) {
        grounds = THEME_LIST.every((t) => parseColour(resolve(own, t.vars)).a === 1) ? [[own]] : over(own);
      }
      out.push({ selector, sheet: rule.sheet, colour, grounds: [...(grounds ?? COMMON), ...controlGrounds(selector, own)] });
    }
  }
  return out;
}

// A theme with no rule of its own (the default, the system's) reads the root's.
const THEME_LIST = THEMES.map((name) => ({ name, vars: themeVariables(name) }));

// One line per text and theme under the minimum, naming its worst ground.
function shortfalls(): string[] {
  const out: string[] = [];
  for (const t of textRules()) {
    for (const theme of THEME_LIST) {
      const text = resolve(t.colour, theme.vars);
      const read = t.grounds.map((g) => ({ g, ratio: contrast(parseColour(text), groundColour(g, theme.vars)) }));
      const worst = read.reduce((a, b) => (b.ratio < a.ratio ? b : a));
      if (worst.ratio < MINIMUM) {
        out.push(`${theme.name}: ${t.selector} (${t.sheet}) ${text} reads ${worst.ratio.toFixed(2)}:1 on ${worst.g.join(' + ')}`);
      }
    }
  }
  return out;
}

// A focus ring is drawn outside its control, on whatever lies beneath: any
// ground a text is read on. It must stand out from it at 3:1.
const RING_MINIMUM = 3;
const RING_GROUNDS: Ground[] = [...COMMON, ...TINTS.flatMap((t) => over(`var(${t})`)), ['var(--surface-4)']];

// The colour an outline declaration draws in, if it draws one.
function outlineColour(v: string): string | undefined {
  return splitTopLevel(v, ' ').find((part) => /^(#|rgba?\(|var\()/.test(part.trim()));
}

// Every ring the sheets draw round a focused element.
const focusRings = () =>
  allRules.flatMap((r) => {
    const colour = outlineColour(value(r, 'outline') ?? value(r, 'outline-color') ?? '');
    return colour === undefined ? [] : r.selectors.filter((s) => s.includes(':focus')).map((selector) => ({ selector, sheet: r.sheet, colour }));
  });

// What draws no outline of its own when focused, and the rule that shows its
// focus instead (null: a layer focus rests on, not a control).
const RING_ELSEWHERE: Record<string, string | null> = {
  '.loquenta__input': '.loquenta__composer:has(.loquenta__input:focus)',
  '.composer-model-dropdown__search input': '.composer-model-dropdown__search:focus-within',
  '.main-panel__title:focus': '.main-panel__title:focus-visible',
  '.provider-key-card__key-row:focus': '.provider-key-card__key-row:focus-visible',
  '.gate-layer:focus': null,
  '.idle-dimmer:focus': null,
};

describe('focus rings', () => {
  it('ring every control the keys reach, and the control a dialog puts focus on', () => {
    const selectors = focusRings().map((r) => r.selector);
    expect(selectors).toContain(':focus-visible');
    expect(selectors.some((x) => x.startsWith(":is([role='dialog']"))).toBe(true);
  });

  it('draw every ring at 3:1 or more on each ground it may lie on, in every theme', () => {
    const out: string[] = [];
    for (const ring of focusRings()) {
      for (const theme of THEME_LIST) {
        const colour = parseColour(resolve(ring.colour, theme.vars));
        const worst = Math.min(...RING_GROUNDS.map((g) => contrast(colour, groundColour(g, theme.vars))));
        if (worst < RING_MINIMUM) out.push(`${theme.name}: ${ring.selector} (${ring.sheet}) ${ring.colour} reads ${worst.toFixed(2)}:1`);
      }
    }
    expect(out).toEqual([]);
  });

  it('show focus another way wherever a rule takes the outline away', () => {
    const dropped = allRules.filter((r) => /^(none|0)$/.test(value(r, 'outline') ?? '')).flatMap((r) => r.selectors);
    const ringed = new Set(focusRings().map((r) => r.selector));
    expect(dropped.filter((s) => !(s in RING_ELSEWHERE))).toEqual([]);
    expect(Object.values(RING_ELSEWHERE).filter((s) => s !== null && !ringed.has(s))).toEqual([]);
  });
});

describe('text contrast', () => {
  it('takes the ratio the WCAG way, laying a translucent colour over what is beneath', () => {
    const black = parseColour('#000');
    expect(contrast(parseColour('#fff'), black)).toBeCloseTo(21, 5);
    expect(contrast(parseColour('#777'), parseColour('#fff'))).toBeCloseTo(4.48, 2);
    expect(contrast(parseColour('rgba(255, 255, 255, 0)'), black)).toBeCloseTo(1, 5);
    expect(groundColour(['#000', 'rgba(255, 255, 255, 0.5)'], new Map())).toEqual({ r: 127.5, g: 127.5, b: 127.5, a: 1 });
    expect(resolve('var(--a, var(--b, #123))', new Map([['--b', 'var(--c)'], ['--c', '#fff']]))).toBe('#fff');
  });

  it('reads the themes the settings offer, each from its own variables', () => {
    const blocks = allRules.flatMap((r) => r.selectors).flatMap((s) => /^\.shell-frame\[data-theme='([\w-]+)'\]$/.exec(s)?.[1] ?? []);
    expect(blocks.filter((b) => !(THEMES as readonly string[]).includes(b))).toEqual([]);
    const hc = THEME_LIST.find((t) => t.name === 'high_contrast')!.vars;
    expect(hc.get('--surface-0')).toBe('#000');
    expect(THEME_LIST.find((t) => t.name === 'system')!.vars.get('--surface-0')).toBe('#0a0a0c');
  });

  it('names in its tables only selectors whose rules colour a text', () => {
    const coloured = new Set(allRules.filter((r) => value(r, 'color') !== undefined).flatMap((r) => r.selectors));
    expect([...Object.keys(GROUNDS), ...SYMBOLS].filter((s) => !coloured.has(s))).toEqual([]);
  });

  it('reads a text drawn inside a coloured control on that control, from the components\' markup', () => {
    const nesting = NESTING.map((p) => p.join(' > '));
    expect(nesting).toContain('btn--primary > badge--on-control');
    const badge = textRules().find((t) => t.selector === '.badge--on-control')!;
    expect(badge.grounds).toContainEqual(['var(--surface-0)', '.btn--primary', 'rgba(0, 0, 0, 0.32)']);
  });

  it('draws every text at 4.5:1 or more on each ground it is read on, in every theme', () => {
    const read = new Set(textRules().map((t) => t.selector));
    for (const s of ['.gate-error', '.loquenta__message-error', '.session-item-menu__item--danger', '.badge--threat', '.muted']) expect(read).toContain(s);
    expect(shortfalls()).toEqual([]);
  });
});
