// What the window benches share to set the app beside a reference on fair
// terms: a static copy of the app's page as it stands (its markup, its
// styles, its fonts, its scroll positions and field contents; not its scripts
// nor its content policy), for the minimal window of minimal_window.mjs to
// hold the same page, and the check that the copy drew with the app's fonts;
// the page's bridge script, so a copy that posts to the window does it as the
// app's page does; the machine's load, printed beside every ratio; and the
// median and range of a side's rounds and of the pairs' ratios.
import { copyFileSync, existsSync, readFileSync, writeFileSync } from 'node:fs';
import { basename, dirname, join } from 'node:path';

// Load averages over 1, 5 and 15 minutes: a ratio read on a busy machine
// says so beside it.
export const loadavg = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');

export const median = (xs) => {
  const v = [...xs].filter((x) => typeof x === 'number' && Number.isFinite(x)).sort((a, b) => a - b);
  return v.length === 0 ? null : v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
};

// a / b to two places, or null when either is missing.
export const ratio = (a, b) => (typeof a === 'number' && typeof b === 'number' && b > 0 ? Math.round((a / b) * 100) / 100 : null);

// The one-minute load average, as a number: read at every pair, so a figure
// can give the range of the load it was read under.
export const load1 = () => Number(readFileSync('/proc/loadavg', 'utf8').split(' ')[0]);

// The rounds' own ratios: the i-th of `as` over the i-th of `bs` (null where
// either is missing). Each round's sides ran back to back, under the same load.
export const pairRatios = (as, bs) =>
  as.map((a, i) => (typeof a === 'number' && typeof bs[i] === 'number' && bs[i] > 0 ? a / bs[i] : null));

// The median of the rounds' own ratios, to two places.
export const pairedRatio = (as, bs) => {
  const m = median(pairRatios(as, bs));
  return m === null ? null : Math.round(m * 100) / 100;
};

// How far the figures `xs` spread: their median, least and greatest, rounded
// to `places`, and how many there are. A figure quoted alone hides how far
// one round lies from the next; this goes beside every median printed.
export const spread = (xs, places = 0) => {
  const v = xs.filter((x) => typeof x === 'number' && Number.isFinite(x));
  const round = (x) => (x === null ? null : Math.round(x * 10 ** places) / 10 ** places);
  return { median: round(median(v)), min: round(v.length ? Math.min(...v) : null), max: round(v.length ? Math.max(...v) : null), n: v.length };
};

// The pairs' ratios spread (to two places): the i-th of `as` over the i-th of `bs`.
export const ratioSpread = (as, bs) => spread(pairRatios(as, bs), 2);

// The page's font faces, each as "family | style | weight | unicode-range"
// with its status, once none is loading any more (a face that starts after
// document.fonts.ready answered is waited for too). `settled()` answers them.
const FACES = `
  const settled = async () => {
    await document.fonts.ready;
    for (let i = 0; i < 50; i++) {
      const loading = [...document.fonts].filter((f) => f.status === 'loading');
      if (loading.length === 0) break;
      await Promise.allSettled(loading.map((f) => f.loaded));
    }
    return [...document.fonts].map((f) => ({ key: [f.family, f.style, f.weight, f.unicodeRange].join(' | '), status: f.status }));
  };`;

// The page's markup with every style rule in force inlined (a rule of a sheet
// that cannot be read is left out), scripts left out, and each element's
// scroll position and each field's contents written on the copy; beside them
// the page's font faces, once its fonts have settled. The live page is only
// read, never changed.
const SNAPSHOT = `${FACES}
  const done = arguments[0];
  settled().then((faces) => {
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
    done({ html: clone.outerHTML, css: rules.join('\\n'), faces, origin: location.origin });
  }, (e) => done({ error: String(e) }));`;

// The interface's built files, which the executable embeds and serves to its
// page from its own origin.
const WEB_DIST = new URL('../../web/dist/', import.meta.url).pathname;

// The styles' addresses of the app's own files (its fonts: /assets/parts/*.woff2)
// lead nowhere from a file page. Each such file is copied from the interface's
// build into `dir`, beside the copy, and its address rewritten to the copy's
// name, so the copy loads the same files, each only when its text is drawn,
// as the app's page does. A file not found fails the copy.
function carryFiles(css, dir, origin) {
  return css.replace(/url\((["']?)([^"')]+)\1\)/g, (whole, quote, address) => {
    if (/^(data|blob|file|about):/i.test(address)) return whole;
    const path = address.startsWith(origin) ? address.slice(origin.length) : address;
    if (!path.startsWith('/')) throw new Error(`the copy of the page cannot carry ${address}: not a file of the app`);
    const source = join(WEB_DIST, decodeURIComponent(path.split(/[?#]/)[0]));
    if (!existsSync(source)) throw new Error(`the copy of the page cannot carry ${address}: ${source} is missing`);
    copyFileSync(source, join(dir, basename(source)));
    return `url("${encodeURIComponent(basename(source))}")`;
  });
}

// Where a copy keeps the faces its page had loaded when it was made.
const facesFile = (file) => `${file}.faces.json`;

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
// the page's reaching that point sets). The files its styles name (fonts) are
// copied beside it, and the faces the app's page has loaded are noted for
// checkReferenceFonts. Answers the file's size in bytes.
export async function savePageCopy(driver, file, { head = '', body = '' } = {}) {
  const snap = await driver.executeAsyncScript(SNAPSHOT);
  if (snap.error) throw new Error(`the app's page could not be copied: ${snap.error}`);
  const { html, faces, origin } = snap;
  const css = carryFiles(snap.css, dirname(file), origin);
  writeFileSync(facesFile(file), JSON.stringify(faces.filter((f) => f.status === 'loaded').map((f) => f.key)));
  const style = `<style>${css.replace(/<\/style/gi, '<\\/style')}</style>`;
  const withHead = html.replace(/<head([^>]*)>/i, (m) => `${m}<meta charset="utf-8">${head}${style}`);
  const at = withHead.lastIndexOf('</body>');
  const out = `<!doctype html>\n${withHead.slice(0, at)}${RESTORE}${body}${withHead.slice(at)}`;
  writeFileSync(file, out);
  return Buffer.byteLength(out);
}

// Waits until the fonts of the copy `file` shown in the reference window
// (`driver`) have settled, and fails loudly unless every face the app's page
// had loaded when the copy was made is loaded there too, and none failed to
// load: a copy drawn in a fallback font lays out text of other widths and
// measures another page. Answers the faces' count by status.
export async function checkReferenceFonts(driver, file) {
  const expected = JSON.parse(readFileSync(facesFile(file), 'utf8'));
  const faces = await driver.executeAsyncScript(`${FACES}
    const done = arguments[0];
    settled().then(done, (e) => done({ error: String(e) }));`);
  if (faces.error) throw new Error(`the reference's fonts could not be read: ${faces.error}`);
  const status = new Map(faces.map((f) => [f.key, f.status]));
  const notLoaded = expected.filter((k) => status.get(k) !== 'loaded').map((k) => `${k} (${status.get(k) ?? 'absent'})`);
  const failed = faces.filter((f) => f.status === 'error').map((f) => f.key);
  if (notLoaded.length > 0 || failed.length > 0) {
    throw new Error(`the reference's copy of ${basename(file)} is not drawn with the app's fonts: ` +
      `not loaded [${notLoaded.join('; ')}], failed [${failed.join('; ')}]`);
  }
  const counts = { faces: faces.length, loaded: 0, unloaded: 0, error: 0, appLoaded: expected.length };
  for (const f of faces) counts[f.status] = (counts[f.status] ?? 0) + 1;
  return counts;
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
