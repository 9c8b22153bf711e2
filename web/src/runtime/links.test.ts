import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeCore } from '../test/fakeCore';
import { toastStore } from '../toasts/toastStore';
import { openLinksInBrowser } from './links';

const t = (key: string) => key;
const settle = () => new Promise((r) => setTimeout(r, 0));

describe('links the page shows open in the browser', () => {
  let core: FakeCore;
  let stop: () => void;
  beforeEach(() => {
    core = new FakeCore().install();
    core.extra.open_url_in_browser = (args) => {
      if (!String(args.url).startsWith('https://')) {
        const e = new Error('only_https_urls_allowed') as Error & { value: unknown };
        e.value = 'only_https_urls_allowed';
        throw e;
      }
      return null;
    };
    toastStore.reset();
    stop = openLinksInBrowser(t);
  });
  afterEach(() => {
    stop();
    document.body.innerHTML = '';
  });

  const link = (href: string, target = '_blank') => {
    const a = document.createElement('a');
    a.href = href;
    if (target) a.target = target;
    a.innerHTML = '<span>Get a key</span>';
    document.body.append(a);
    return a;
  };
  const click = (el: Element) => {
    const e = new MouseEvent('click', { bubbles: true, cancelable: true, button: 0 });
    el.dispatchEvent(e);
    return e;
  };

  it('opens a link with a target of its own through the core, and nothing else', async () => {
    const e = click(link('https://search.example/signup').querySelector('span')!);
    expect(e.defaultPrevented).toBe(true);
    await settle();
    expect(core.calls).toEqual([{ name: 'open_url_in_browser', args: { url: 'https://search.example/signup' } }]);
    expect(toastStore.get().toasts).toEqual([]);
  });

  it('tells why a link the opener refuses did not open', async () => {
    click(link('http://plain.example/'));
    await settle();
    expect(toastStore.get().toasts[0]).toMatchObject({
      variant: 'error',
      title: 'toasts.failed.openLink',
      message: 'only_https_urls_allowed',
    });
  });

  it('opens an address that only starts like the app own origin', async () => {
    click(link(`${window.location.origin}.evil.example/x`, ''));
    await settle();
    expect(core.called('open_url_in_browser')).toBe(1);
  });

  it('leaves alone links a handler of its own took, in-page anchors and the app own addresses', async () => {
    const taken = link('https://taken.example/');
    taken.addEventListener('click', (e) => e.preventDefault());
    click(taken);
    // The window's own navigation, which the test's document cannot do, is held here.
    const hold = (e: Event) => e.preventDefault();
    window.addEventListener('click', hold);
    click(link('#ws-source-1', ''));
    click(link(`${window.location.origin}/index.html`, ''));
    window.removeEventListener('click', hold);
    await settle();
    expect(core.called('open_url_in_browser')).toBe(0);
  });

  it('tells a refusal the shell reports for a link it was asked to open in a new window', () => {
    core.emit('zarn://link-not-opened', { reason: 'open_url_linux:No such file or directory' });
    expect(toastStore.get().toasts[0]).toMatchObject({ title: 'toasts.failed.openLink', message: 'open_url_linux:No such file or directory' });
  });
});
