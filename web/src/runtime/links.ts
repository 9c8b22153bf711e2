// Every link the page shows opens in the user's browser through the core; the
// window itself never leaves the app.
import type { TFunction } from '../i18n/translate';
import { call } from '../coreCommands';
import { listen, LINK_NOT_OPENED_EVENT } from '../ipc';
import { attempt, reportFailure } from '../toasts/actionFailed';

export interface ExternalLinkError {
  code: 'invalid_scheme' | 'invalid_url' | 'open_failed';
  msg?: string;
}

// The model catalog's opener: the core checks the address first (https, or
// http on this machine, where a hub may be served); any refusal reaches the
// caller as {code, msg}.
export async function openExternalLink(url: string): Promise<void> {
  try {
    await call('ai_runtime_open_external_url', { url });
  } catch (e) {
    if (typeof e === 'string') throw { code: 'open_failed', msg: e } as ExternalLinkError;
    const x = e as { code?: unknown; msg?: unknown } | null;
    if (x && (x.code === 'invalid_scheme' || x.code === 'invalid_url' || x.code === 'open_failed')) {
      throw (typeof x.msg === 'string' ? { code: x.code, msg: x.msg } : { code: x.code }) as ExternalLinkError;
    }
    throw { code: 'open_failed' } as ExternalLinkError;
  }
}

// Opens a link the page shows (an answer's, a search source, a setup or
// sign-up page) through the opener the window also hands a middle click to
// (`open_url_in_browser`: https only), so both clicks on one link get one
// answer; a refusal is told with the core's reason.
export function openLink(t: TFunction, url: string): void {
  void attempt(t, 'openLink', () => call('open_url_in_browser', { url }));
}

// The app's own addresses stay in the window; any other link goes to the browser.
function outsideLink(a: HTMLAnchorElement): string | null {
  const href = a.getAttribute('href') ?? '';
  if (href === '' || href.startsWith('#')) return null;
  const url = a.href;
  return url.startsWith(`${window.location.origin}/`) || url === window.location.origin ? null : url;
}

// A click on a link that no handler of its own has taken (the providers'
// sign-up pages, any link with a target of its own) opens the link in the
// user's browser through the core's opener; a refusal is told with its
// reason. A link the window itself was asked to open in a new window (a
// middle click) is opened by the shell through the same opener, which reports
// a refusal as an event.
// Answers the function that stops both.
export function openLinksInBrowser(t: TFunction): () => void {
  const onClick = (e: MouseEvent) => {
    if (e.defaultPrevented || e.button !== 0) return;
    const a = e.target instanceof Element ? e.target.closest('a[href]') : null;
    if (!(a instanceof HTMLAnchorElement)) return;
    const url = outsideLink(a);
    if (url === null) return;
    e.preventDefault();
    openLink(t, url);
  };
  document.addEventListener('click', onClick);
  const off = listen<{ reason?: unknown }>(LINK_NOT_OPENED_EVENT, (e) => {
    reportFailure(t, 'openLink', typeof e.payload?.reason === 'string' ? e.payload.reason : '');
  });
  return () => {
    document.removeEventListener('click', onClick);
    void off.then((stop) => stop());
  };
}
