// Every link the page shows opens in the user's browser through the core; the
// window itself never leaves the app.
import type { TFunction } from '../i18n/translate';
import { call } from '../coreCommands';
import { attempt } from '../toasts/actionFailed';

export interface ExternalLinkError {
  code: 'invalid_scheme' | 'invalid_url' | 'open_failed';
  msg?: string;
}

// The core checks the address first (https, or http on this machine only);
// any refusal reaches the caller as {code, msg}.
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

// Opens a link from a click and tells a refusal with the core's reason. The
// runtime's setup pages (https addresses kept in the translation table) go
// through the shell's own opener instead.
export function openLink(t: TFunction, url: string, via: 'checked' | 'setup' = 'checked'): void {
  void attempt(t, 'openLink', () =>
    via === 'setup'
      ? call('open_url_in_browser', { url })
      : openExternalLink(url).catch((e: ExternalLinkError) => {
          throw e.msg ?? e.code;
        }),
  );
}
