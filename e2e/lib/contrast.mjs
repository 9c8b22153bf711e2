// How readable a text is in the window: for each theme, as the theme setting
// marks the frame, the element's text colour and the colour beneath it (its
// own background laid over its ancestors' down to the first opaque one), both
// read from the computed styles, and their contrast the WCAG way.
import assert from 'node:assert/strict';

export const THEMES = ['cold_chrome_blood', 'obsidian', 'high_contrast', 'system'];
export const MINIMUM = 4.5;

const READ_COLOURS = `
  const [el, themes] = arguments;
  const frame = document.querySelector('.shell-frame');
  const parse = (c) => {
    const p = c.match(/[\\d.]+/g).map(Number);
    return { r: p[0], g: p[1], b: p[2], a: p.length > 3 ? p[3] : 1 };
  };
  const over = (top, under) => ({
    r: top.r * top.a + under.r * (1 - top.a), g: top.g * top.a + under.g * (1 - top.a),
    b: top.b * top.a + under.b * (1 - top.a), a: 1,
  });
  const lum = (c) => {
    const f = (v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; };
    return 0.2126 * f(c.r) + 0.7152 * f(c.g) + 0.0722 * f(c.b);
  };
  const kept = frame.getAttribute('data-theme');
  const out = {};
  for (const theme of themes) {
    frame.setAttribute('data-theme', theme);
    const layers = [];
    for (let n = el; n; n = n.parentElement) {
      const c = parse(getComputedStyle(n).backgroundColor);
      if (c.a > 0) layers.unshift(c);
      if (c.a >= 1) break;
    }
    let under = parse(getComputedStyle(document.body).backgroundColor);
    for (const l of layers) under = over(l, under);
    const text = getComputedStyle(el).color;
    const fg = over(parse(text), under);
    const [hi, lo] = [lum(fg), lum(under)].sort((a, b) => b - a);
    out[theme] = { text, under: [under.r, under.g, under.b].map(Math.round).join(','), ratio: (hi + 0.05) / (lo + 0.05) };
  }
  frame.setAttribute('data-theme', kept);
  return out;`;

// The element's readings by theme; with `hover`, the pointer rests on it (a
// hovered row draws another background), else it is moved away.
export async function readColours(driver, el, { hover = false } = {}) {
  if (hover) await driver.actions().move({ origin: el }).perform();
  else await driver.actions().move({ x: 1, y: 1 }).perform();
  return driver.executeScript(READ_COLOURS, el, THEMES);
}

// `seen` maps a place to its readings by theme; each reads at the minimum or
// more. Every shortfall is named at once.
export function assertReadable(seen) {
  const short = [];
  for (const theme of THEMES) {
    for (const [place, byTheme] of Object.entries(seen)) {
      const c = byTheme[theme];
      if (!(c.ratio >= MINIMUM)) short.push(`${place} in ${theme}: text ${c.text} on ${c.under} reads at ${c.ratio.toFixed(2)}:1`);
    }
  }
  assert.deepEqual(short, []);
}
