// A big call of the page and the small one sent right behind it, for the
// journeys and the bench that show the window answering meanwhile.

export const MB10 = 10 << 20;
export const MANY_KEYS = 60000;

// Sends `name` with `args`, where a text '@s' stands for s repeated to ten
// megabytes and the text '#keys' for a map of MANY_KEYS keys (0.9 MB), and
// get_shell_status 200 ms behind it. Answers the status's
// phase, how long it waited (page milliseconds) and whether the big call had
// its answer by then (both answers are taken in as many steps, so they are
// seen in the order they came). The big call's answer is kept for
// `bigCallAnswer`: a dialog it shows waits on the user.
export function bigCallWithStatus(driver, name, args) {
  return driver.executeAsyncScript(`const [name, args, done] = arguments;
    const keys = () => Object.fromEntries(Array.from({ length: ${MANY_KEYS} }, (_, i) => ['field_' + i, i]));
    const big = (v) => (v === '#keys' ? keys()
      : typeof v === 'string' && v.startsWith('@') ? v.slice(1).repeat(${MB10} / (v.length - 1)) : v);
    const expand = (o) => Array.isArray(o) ? o.map(expand)
      : o && typeof o === 'object' ? Object.fromEntries(Object.entries(o).map(([k, v]) => [k, expand(v)])) : big(o);
    let callAnswered = false;
    window.__bigCall = window.__ipc.invoke(name, expand(args)).then(
      (v) => { callAnswered = true; return { ok: true, v }; },
      (e) => { callAnswered = true; return { ok: false, v: String(e.value ?? e.message) }; });
    setTimeout(() => {
      const sent = performance.now();
      window.__ipc.invoke('get_shell_status').then(
        (status) => done({ phase: status.phase, waited: performance.now() - sent, callAnswered }),
        (e) => done({ error: String(e) }));
    }, 200);`, name, args);
}

// The big call's answer ({ok, v}), once its dialog (if any) is dismissed
// when `dismiss` says so.
export function bigCallAnswer(driver, dismiss) {
  return driver.executeAsyncScript(`const done = arguments[1];
    (arguments[0] ? window.__ipc.invoke('plugin:dialog|dismiss') : Promise.resolve()).then(() => window.__bigCall).then(done);`, dismiss);
}

// The page's ten-megabyte texts in the window's dialogs, with what the
// display shows for each: a dialog, and the title it reads when the page gave
// one, or null when the call is refused (a name is never clipped).
export const DIALOG_TITLE = /^t+… \(10485760 bytes\)$/;
export const DIALOG_TEXTS = [
  ['plugin:dialog|message', { message: '@x' }, {}],
  ['plugin:dialog|message', { message: '@\n' }, {}],
  ['plugin:dialog|message', { title: '@t', message: 'short' }, { title: DIALOG_TITLE }],
  ['plugin:dialog|message', { message: 'm', okButtonLabel: '@o', cancelButtonLabel: '@c' }, null],
  ['plugin:dialog|save', { title: '@t' }, { title: DIALOG_TITLE }],
  ['plugin:dialog|save', { filters: [{ name: '@f', extensions: ['pdf'] }] }, null],
  ['plugin:dialog|save', { defaultPath: '@p' }, null],
];

// The page's calls whose commands read their fields by key, each given a
// map of sixty thousand keys: once every key was looked up among all the
// others, and each call held the window's thread for 9 to 29 s.
export const MANY_KEYS_CALLS = [
  ['save_reze_zadado_state', { state: '#keys' }],
  ['seal_audit_event', { request: { eventType: 'audit.test.many_keys', riskTier: 'low', approved: true, payload: '#keys' } }],
  ['create_local_profile', { request: '#keys' }],
  ['sessions_export_pdf', { request: '#keys' }],
  ['ai_runtime_pull_model', { request: '#keys' }],
];
