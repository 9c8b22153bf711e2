// Every link of an answer opens, or says why not: a click hands the link as
// written to the core's opener (the one the window hands a middle click to),
// which opens it or refuses it with its reason.
import { cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { tables } from '../i18n/tables';
import { makeT } from '../i18n/translate';
import { FakeCore } from '../test/fakeCore';
import { toastStore } from '../toasts/toastStore';
import { MessageList } from './MessageList';

const t = makeT(tables, 'en');
const settle = () => new Promise((r) => setTimeout(r, 0));

const LINKS: [label: string, target: string, opens: boolean][] = [
  ['upper', 'HTTPS://EXAMPLE.COM/upper', true],
  ['plain', 'https://example.org/a', true],
  ['http', 'http://plain.example/', false],
  ['local', 'http://localhost:3000/', false],
  ['script', 'javascript:alert(1)', false],
  ['file', 'file:///etc/passwd', false],
  ['ftp', 'ftp://files.example/x', false],
  ['mail', 'mailto:someone@example.org', false],
  ['relative', 'docs/page.html', false],
];

describe('an answer with links', () => {
  let core: FakeCore;
  beforeEach(() => {
    core = new FakeCore().install();
    // The opener's rule as the core keeps it (browser_link).
    core.extra.open_url_in_browser = (args) => {
      if (!/^https:\/\/[^/?#\\]/i.test(String(args.url))) {
        const e = new Error('only_https_urls_allowed') as Error & { value: unknown };
        e.value = 'only_https_urls_allowed';
        throw e;
      }
      return null;
    };
    toastStore.reset();
  });
  afterEach(() => {
    cleanup();
    delete window.__ipc;
  });

  const answer = () =>
    render(
      <MessageList
        t={t}
        waiting={false}
        messages={[
          { id: 'u0', role: 'user', content: 'Where?', streaming: false },
          {
            id: 'a1',
            role: 'assistant',
            content: LINKS.map(([label, target]) => `[${label}](${target})`).join(' '),
            streaming: false,
          },
        ]}
      />,
    );
  const linkNamed = (view: ReturnType<typeof answer>, label: string) => view.getByText(label).closest('a')!;

  it.each(LINKS)('a click on [%s](%s) hands it to the opener as written', async (label, target, opens) => {
    const view = answer();
    const click = new MouseEvent('click', { bubbles: true, cancelable: true, button: 0 });
    linkNamed(view, label).dispatchEvent(click);
    expect(click.defaultPrevented).toBe(true);
    await settle();
    expect(core.calls.filter((c) => c.name.startsWith('open') || c.name.includes('open_external'))).toEqual([
      { name: 'open_url_in_browser', args: { url: target } },
    ]);
    const toasts = toastStore.get().toasts;
    if (opens) expect(toasts).toEqual([]);
    else expect(toasts[0]).toMatchObject({ variant: 'error', message: 'only_https_urls_allowed' });
  });

  it('gives the window only web addresses; a middle click on any other link is answered here', async () => {
    const view = answer();
    for (const [label, target] of LINKS) {
      const a = linkNamed(view, label);
      const web = /^https?:\/\//i.test(target);
      expect(a.getAttribute('href')).toBe(web ? target : '#');
      fireEvent(a, new MouseEvent('auxclick', { bubbles: true, cancelable: true, button: 1 }));
    }
    await settle();
    // The web addresses' middle clicks are the window's (the same opener, in the shell).
    expect(core.calls.filter((c) => c.name === 'open_url_in_browser').map((c) => c.args.url)).toEqual(
      LINKS.filter(([, target]) => !/^https?:\/\//i.test(target)).map(([, target]) => target),
    );
  });
});
