// What the window benches share to set the app beside a reference on fair
// terms: a static copy of the app's page as it stands (its markup, its
// styles, its scroll positions and field contents; not its scripts nor its
// content policy), for the minimal window
// of minimal_window.mjs to hold the same page; the page's bridge script, so a
// copy that posts to the window does it as the app's page does; the machine's
// load, printed beside every ratio; and the median of a side's rounds.
import { readFileSync, writeFileSync } from 'node:fs';

// Load averages over 1, 5 and 15 minutes: a ratio read on a busy machine
// says so beside it.
export const loadavg = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');

export const median = (xs) => {
  const v = [...xs].filter((x) => typeof x === 'number' && Number.isFinite(x)).sort((a, b) => a - b);
  return v.length === 0 ? null : v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
};

// a / b to two places, or null when either is missing.
export const ratio = (a, b) => (typeof a === 'number' && typeof b === 'number' && b > 0 ? Math.round((a / b) * 100) / 100 : null);

// The median of the rounds' own ratios (the i-th of `as` over the i-th of
// `bs`), to two places: each round's sides ran back to back, under the same load.
export const pairedRatio = (as, bs) => {
  const m = median(as.map((a, i) => (typeof a === 'number' && typeof bs[i] === 'number' && bs[i] > 0 ? a / bs[i] : null)));
  return m === null ? null : Math.round(m * 100) / 100;
};

// The page's markup with every style rule in force inlined (a rule of a sheet
// that cannot be read is left out), scripts left out, and each element's
// scroll position and each field's contents written on the copy. The live
// page is only read, never changed.
const SNAPSHOT = `
  const pairs = (root) => [root, ...root.querySelectorAll('*')];
  const clone = document.documentElement.cloneNode(true);
  const live = pairs(document.documentElement);
  const copy = pairs(clone);
  live.forEach((el, i) => {
    const c = copy[i];
    if (el.scrollTop || el.scrollLeft) c.setAttribute('data-ref-scroll', el.scrollTop + ',' + el.scrollLeft);
    if (el instanceof HTMLTextAreaElement) c.textContent = el.value;
    else if (el instanceof HTMLInputElement) {
      if (el.type === 'checkbox' || el.type === 'radio') { if (el.checked) c.setAttribute('checked', ''); else c.removeAttribute('checked'); }
      else if (el.type !== 'password') c.setAttribute('value', el.value);
    } else if (el instanceof HTMLSelectElement) {
      [...c.options].forEach((o, k) => { if (el.options[k]?.selected) o.setAttribute('selected', ''); else o.removeAttribute('selected'); });
    }
  });
  const rules = [];
  for (const sheet of [...document.styleSheets, ...(document.adoptedStyleSheets ?? [])]) {
    try { for (const r of sheet.cssRules) rules.push(r.cssText); } catch (e) { /* not readable */ }
  }
  // The copy runs the bench's own scripts and sends where the bench says.
  clone.querySelectorAll('script, style, link, meta[http-equiv="Content-Security-Policy" i]').forEach((e) => e.remove());
  return { html: clone.outerHTML, css: rules.join('\\n') };`;

// Put back on load: the scroll positions the copy noted.
const RESTORE = `<script>
  for (const el of document.querySelectorAll('[data-ref-scroll]')) {
    const [top, left] = el.getAttribute('data-ref-scroll').split(',').map(Number);
    el.scrollTop = top;
    el.scrollLeft = left;
  }
</script>`;

// The app's page script `js` between script tags, its own closing tags kept
// from ending the tag early.
export const scriptTag = (js) => `<script>${js.replace(/<\/script/gi, '<\\/script')}</script>`;

// Writes to `file` a static copy of the app's page in the driver's window as
// it stands: `head` goes first in its head (e.g. the bridge script), `body`
// last in its body (e.g. a listener the bench needs, or a performance mark
// the page's reaching that point sets). Answers the file's size in bytes.
export async function savePageCopy(driver, file, { head = '', body = '' } = {}) {
  const { html, css } = await driver.executeScript(SNAPSHOT);
  const style = `<style>${css.replace(/<\/style/gi, '<\\/style')}</style>`;
  const withHead = html.replace(/<head([^>]*)>/i, (m) => `${m}<meta charset="utf-8">${head}${style}`);
  const at = withHead.lastIndexOf('</body>');
  const out = `<!doctype html>\n${withHead.slice(0, at)}${RESTORE}${body}${withHead.slice(at)}`;
  writeFileSync(file, out);
  return Buffer.byteLength(out);
}

// The script the app's window injects into its page (window.__ipc), read from
// the shell's source: the copy talks to the minimal window's "zv_ipc" handler
// through the same code as the app's page.
export function bridgeScript() {
  const source = readFileSync(new URL('../../src/shell/bridge_script.h', import.meta.url), 'utf8');
  const m = /kBridgeScript = R"js\(([\s\S]*?)\)js";/.exec(source);
  if (!m) throw new Error("the bridge script's text was not found in src/shell/bridge_script.h");
  return m[1].replace('@TOKEN@', 'reference');
}
