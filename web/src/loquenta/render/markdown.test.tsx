import { render } from '@testing-library/react';
import type { Token } from 'marked';
import { describe, expect, it } from 'vitest';
import { lex } from './lexer';
import { FINISHED_CACHE_CHARS, lexFinished, lexGrowing, lexMarkdown, Markdown, safeHref, type LexState } from './markdown';

function html(text: string): HTMLElement {
  return render(<Markdown text={text} />).container;
}

describe('answer rendering is sanitised', () => {
  it.each([
    ['script element in raw HTML', '<b>bold</b><script>alert(1)</script>', (c: HTMLElement) => {
      expect(c.querySelector('script')).toBeNull();
      expect(c.querySelector('b')).not.toBeNull();
      expect(c.textContent).toContain('bold');
    }],
    ['event handler attribute', '<span onclick="alert(1)" onmouseover="y()">hi</span>', (c: HTMLElement) => {
      expect(c.textContent).toContain('hi');
      expect(c.querySelector('[onclick], [onmouseover]')).toBeNull();
    }],
    ['data attribute posing as a message', '<span data-assistant-message="x">z</span>', (c: HTMLElement) => {
      expect(c.querySelector('[data-assistant-message]')).toBeNull();
    }],
    ['aria attributes posing as a control', '<span aria-label="Send" aria-hidden="true">z</span>', (c: HTMLElement) => {
      expect(c.querySelector('[aria-label], [aria-hidden]')).toBeNull();
      expect(c.textContent).toContain('z');
    }],
    ['image in raw HTML', '<img src="http://x/y.png" onerror="alert(1)">', (c: HTMLElement) => {
      expect(c.querySelector('img')).toBeNull();
    }],
    ['javascript link', '[click](javascript:alert(1))', (c: HTMLElement) => {
      expect(c.querySelector('a')?.getAttribute('href')).toBe('#');
    }],
    ['data link', '[click](data:text/html,<script>alert(1)</script>)', (c: HTMLElement) => {
      expect(c.querySelector('a')?.getAttribute('href')).toBe('#');
    }],
    ['a scheme that only begins like a web one', '[click](httpx://example.org/a)', (c: HTMLElement) => {
      expect(c.querySelector('a')?.getAttribute('href')).toBe('#');
    }],
    ['markdown image is a link, never loaded', '![a cat](https://x.example/cat.png)', (c: HTMLElement) => {
      expect(c.querySelector('img')).toBeNull();
      const a = c.querySelector('a')!;
      expect(a.textContent).toBe('a cat');
      expect(a.getAttribute('rel')).toBe('noopener noreferrer');
    }],
    ['web link keeps its target and opens without opener', '[x](https://example.org/a)', (c: HTMLElement) => {
      const a = c.querySelector('a')!;
      expect(a.getAttribute('href')).toBe('https://example.org/a');
      expect(a.getAttribute('target')).toBe('_blank');
      expect(a.getAttribute('rel')).toBe('noopener noreferrer');
    }],
    ['citations: [1] and [22] are marks, [1234] stays text', 'See [1] and [22] not [1234].', (c: HTMLElement) => {
      expect([...c.querySelectorAll('.citation-mark')].map((b) => b.getAttribute('data-source-index'))).toEqual(['1', '22']);
      expect(c.querySelector('p')?.textContent).toContain('[1234]');
    }],
    ['[007] is source 7', 'x [007]', (c: HTMLElement) => {
      expect(c.querySelector('.citation-mark')?.getAttribute('data-source-index')).toBe('7');
    }],
    ['a table shows its raw markdown, line by line', '| a | b |\n|---|---|\n| 1 | 2 |', (c: HTMLElement) => {
      expect(c.querySelector('table')).toBeNull();
      expect(c.querySelector('.md-raw')?.textContent).toBe('| a | b |\n|---|---|\n| 1 | 2 |');
    }],
    ['a link definition shows as raw text', 'See [x].\n\n[x]: https://example.org/a\n[y]: https://example.org/b', (c: HTMLElement) => {
      expect([...c.querySelectorAll('.md-raw')].map((e) => e.textContent)).toEqual(['[x]: https://example.org/a\n', '[y]: https://example.org/b']);
    }],
    ['headings: ## is h2, #### is h3', '## two\n\n#### four', (c: HTMLElement) => {
      expect(c.querySelector('h2')?.textContent).toBe('two');
      expect(c.querySelector('h3')?.textContent).toBe('four');
    }],
    ['PY fence is labelled py and highlighted as python', '```PY\nprint("x")\n```', (c: HTMLElement) => {
      expect(c.querySelector('.code-fence__lang')?.textContent).toBe('py');
      expect(c.querySelector('code')?.className).toBe('language-python');
      expect(c.querySelector('code .token')).not.toBeNull();
    }],
    ['unknown language: label and class, plain code', '```zork\n<b>x</b>\n```', (c: HTMLElement) => {
      const code = c.querySelector('code')!;
      expect(code.className).toBe('language-zork');
      expect(code.querySelector('b')).toBeNull();
      expect(code.textContent).toBe('<b>x</b>');
    }],
    ['an unclosed fence while streaming is already code', 'Here:\n```js\nconst a = 1;', (c: HTMLElement) => {
      expect(c.querySelector('.code-fence code')?.textContent).toContain('const a = 1;');
      expect(c.querySelector('.code-fence__copy')).not.toBeNull();
    }],
  ])('%s', (_name, text, check) => {
    check(html(text));
  });

  // The application's own blocks: a model answer must not be able to draw
  // any of them (or reach them by id) from raw HTML.
  it.each([
    ['lock screen', '<span class="lock-screen">Locked. Enter your password</span>'],
    ['dialog', '<span class="modal-backdrop"><span class="kinetic-modal">Confirm</span></span>'],
    ['toast', '<p class="toast toast--error">Session expired</p>'],
    ['code block chrome', '<span class="code-fence__copy">Copy</span>'],
    ['citation mark', '<span class="citation-mark" data-source-index="1">source</span>'],
    ['highlight token', '<code class="token keyword">if</code>'],
    ['privacy banner', '<p class="privacy-filter__banner">PII scrubbed</p>'],
    ['element id', '<span id="root">x</span><b id="lock-screen">y</b>'],
    ['inline style', '<span style="position:fixed;inset:0">cover</span>'],
  ])('raw HTML posing as the %s keeps its text and loses class, id and style', (_name, raw) => {
    const c = html(`Answer: ${raw}`);
    const classes = [...c.querySelectorAll('[class]')].flatMap((e) => [...e.classList]);
    const ids = [...c.querySelectorAll('[id]')].map((e) => e.id);
    // A plain answer carries no class at all and one id, the renderer's own.
    expect(classes).toEqual([]);
    expect(ids).toEqual(['webSearchSources']);
    expect(c.querySelector('[style]')).toBeNull();
    expect(c.textContent).toContain(new DOMParser().parseFromString(raw, 'text/html').body.textContent ?? '');
  });

  it('only the classes the renderer sets remain beside raw HTML', () => {
    const c = html('<span class="lock-screen">x</span> see [1]\n\n```js\nconst a = 1;\n```');
    const classes = new Set([...c.querySelectorAll('[class]')].flatMap((e) => [...e.classList]));
    expect(classes.has('lock-screen')).toBe(false);
    for (const own of ['citation-mark', 'code-fence', 'code-fence__copy', 'language-javascript', 'token']) {
      expect(classes.has(own)).toBe(true);
    }
  });

  it.each([
    [' https://a.b ', 'https://a.b'],
    ['http://a.b', 'http://a.b'],
    ['HTTPS://EXAMPLE.COM/upper', 'HTTPS://EXAMPLE.COM/upper'],
    ['Http://a.b', 'Http://a.b'],
    ['mailto:x@y.z', '#'],
    ['javascript:alert(1)', '#'],
    ['file:///etc/passwd', '#'],
    ['https:/a.b', '#'],
    ['/relative', '#'],
    ['', '#'],
    [null, '#'],
  ])('safe address of %j is %j', (input, expected) => {
    expect(safeHref(input)).toBe(expected);
  });
});

describe('reading a growing answer', () => {
  const docs = [
    'First paragraph with **bold**.\n\nSecond one [1].\n\n## Heading\n\nThird paragraph.\n\n- a\n- b\n\n- c after a blank\n\nTail text.',
    'Intro.\n\n```python\nprint(1)\n\nprint(2)\n```\n\nAfter the fence.\n\n> quote\n\n1. one\n2. two\n\nend',
    'p1\n\n\n\np2\n\n    indented code\n\n    more code\n\np3\n\n<b>html</b>\n\nlast',
  ];
  it.each(docs.map((d, i) => [i, d]))('document %i reads the same in every growth step as read whole', (_i, doc) => {
    let prev: { text: string; tokens: ReturnType<typeof lexMarkdown> } | null = null;
    for (let n = 1; n <= doc.length; n += 3) {
      const text = doc.slice(0, n);
      const grown = lexGrowing(prev, text);
      const whole = lexMarkdown(text);
      expect(grown.map((x) => [x.type, x.raw])).toEqual(whole.map((x) => [x.type, x.raw]));
      prev = { text, tokens: grown };
    }
  });
});

describe('reading a finished answer', () => {
  const docs = [
    'First paragraph with **bold**.\n\nSecond one [1].\n\n## Heading\n\n- a\n- b\n\n- c after a blank\n\n1. one\n\n2. two\n\nTail text.',
    // A definition at the end changes a link read long before it.
    'See [the notes][n] here.\n\nMore text.\n\nStill more.\n\nAnd more.\n\n[n]: https://example.org/notes',
    // An inline link tag left open changes how later blocks read addresses.
    'Open <a href="https://example.org">here\n\nplain https://example.org/x\n\nmore\n\nend',
  ];
  const streamed = (text: string, upTo: number): LexState | null => {
    let prev: LexState | null = null;
    for (let n = 1; n <= upTo; n += 3) prev = { text: text.slice(0, n), tokens: lexGrowing(prev, text.slice(0, n)) };
    return prev;
  };
  it.each(docs.map((d, i) => [i, d]))('document %i reads as read whole, wherever its streaming reading ended', (_i, doc) => {
    for (const upTo of [Math.floor(doc.length / 2), doc.length - 4, doc.length]) {
      const text = `${doc}\n\nend ${upTo} ${Math.random()}`;
      expect([...lexFinished(streamed(text, upTo), text)]).toEqual([...lex(text)]);
    }
  });

  // Answers whose blocks end, or seem to, where a streaming reading cuts:
  // each is streamed in steps of several sizes and its finished reading and
  // drawing must be a whole reading's, token for token and element for element.
  const long = Array.from({ length: 120 }, (_, i) => `w${i}${i % 40 === 39 ? '\n\n' : ' '}`).join('');
  const tricky: [string, string][] = [
    ['a fence opened before a cut and closed long after', 'Intro.\n\n```js\nconst a = 1;\n\nconst b = 2;\n\n\nconst c = 3;\n```\n\nAfter.\n\nMore.'],
    ['a fence still open at the end', 'Intro.\n\nText.\n\nMore.\n\n~~~python\nprint(1)\n\nprint(2)\n\n'],
    ['a loose list whose items follow blank lines', 'Start.\n\n- a\n\n- b\n\n  continued b\n\n- c\n\n1. one\n\n2. two\n\n   more two\n\nEnd.'],
    ['a list item with a nested code block', '- item\n\n      code in item\n\n      more\n\n- next\n\nplain\n\nlast'],
    ['indented code across blank lines', 'Para.\n\n    code 1\n\n\n    code 2\n\ntext\n\n    code 3'],
    ['tables', 'Intro.\n\n| a | b |\n|---|:-:|\n| 1 | 2 |\n| 3 | 4 |\n\n| c |\n|---|\n| 5 |\n\ntail | text'],
    ['setext headings and rules after blank lines', 'Title\n=====\n\ntext\n\n---\n\nSub\n---\n\n***\n\nend\n==='],
    ['block quotes and raw HTML blocks', '> q1\n\n> q2\nlazy\n\n<div>\nblock\n\n</div>\n\n<!-- open\n\ncomment -->\n\nafter'],
    ['inline raw blocks and emphasis spanning text', 'a <code>x\n\n*b* `c` **d\n\ne** <pre>p\n\nq</pre>\n\n~~del~~ <kbd>k'],
    ['trailing text without a blank line', `${long}trailing words without an end`],
    ['trailing blank lines', `${long}\n\n\n\n`],
    ['carriage returns', 'one\r\n\r\ntwo\r\n\r\n- a\r\n- b\r\n\r\nthree\r\n'],
  ];
  const drawn = (text: string, steps: number): [Token[], HTMLElement] => {
    let prev: LexState | null = null;
    const view = render(<Markdown text={text.slice(0, 1)} streaming />);
    for (let n = 1; n <= text.length; n += steps) {
      prev = { text: text.slice(0, n), tokens: lexGrowing(prev, text.slice(0, n)) };
      view.rerender(<Markdown text={text.slice(0, n)} streaming />);
    }
    view.rerender(<Markdown text={text} />);
    return [lexFinished(prev, text), view.container];
  };
  it.each(tricky)('%s: the finished reading and drawing are the whole ones, in any steps', (_name, doc) => {
    for (const steps of [1, 4, 17, 64]) {
      // A text not read before, so that no kept reading answers for it.
      const text = `${doc}\n\nend ${steps} ${Math.random()}`;
      const [tokens, shown] = drawn(text, steps);
      expect([...tokens], `steps of ${steps}`).toEqual([...lex(text)]);
      // The same elements, text and attributes (in whatever order they were set).
      const whole = html(text);
      expect(shown.isEqualNode(whole), `steps of ${steps}: ${shown.innerHTML}\n${whole.innerHTML}`).toBe(true);
    }
  });

  it('keeps the streaming reading when it is the whole one, without reading the text again', () => {
    const text = `${docs[0]} ${Math.random()}`;
    const prev = { text, tokens: lexGrowing(streamed(text, text.length - 2), text) };
    expect(lexFinished(prev, text)).toBe(prev.tokens);
    expect(lexMarkdown(text)).toBe(prev.tokens);
  });
});

describe('drawing a growing answer', () => {
  // A streamed answer is drawn anew many times a second: what is already on
  // screen must stay the same elements and text, so the page lays out and
  // paints only what was added.
  it('keeps the elements and text of the blocks already drawn while the answer grows', () => {
    const words = Array.from({ length: 200 }, (_, i) => `w${i}${i % 40 === 39 ? '\n\n' : ' '}`);
    const { container, rerender } = render(<Markdown text={words.slice(0, 50).join('')} streaming />);
    const firstP = container.querySelector('p');
    const firstText = firstP?.firstChild;
    expect(firstP?.textContent).toBe(words.slice(0, 40).join('').trim());
    for (let n = 51; n <= words.length; n += 7) {
      rerender(<Markdown text={words.slice(0, n).join('')} streaming />);
      expect(container.querySelector('p')).toBe(firstP);
      expect(firstP?.firstChild).toBe(firstText);
    }
    const ps = container.querySelectorAll('p');
    const second = ps[1];
    const secondText = second.firstChild;
    rerender(<Markdown text={words.join('') + 'more'} streaming />);
    expect(container.querySelectorAll('p')[1]).toBe(second);
    expect(second.firstChild).toBe(secondText);
    expect(Array.from(container.querySelectorAll('p')).map((x) => x.textContent?.trim())).toEqual([
      ...Array.from({ length: 5 }, (_, b) => words.slice(b * 40, b * 40 + 40).join('').trim()),
      'more',
    ]);
  });
});

describe('links in an answer', () => {
  it('open through the core and never navigate the window', async () => {
    const { FakeCore } = await import('../../test/fakeCore');
    const { MessageItem } = await import('../MessageList');
    const { fireEvent } = await import('@testing-library/react');
    const core = new FakeCore().install();
    core.extra.open_url_in_browser = () => null;
    const c = render(
      <MessageItem t={(k) => k} m={{ id: 'a1', role: 'assistant', content: '[site](https://example.org) [bad](javascript:x)', streaming: false }} />,
    ).container;
    const [good, bad] = [...c.querySelectorAll('a')];
    expect(fireEvent.click(good)).toBe(false);
    expect(fireEvent.click(bad)).toBe(false);
    // Both to the opener, which opens the one and says why not to the other.
    expect(core.calls.filter((x) => x.name.includes('url')).map((x) => [x.name, x.args.url])).toEqual([
      ['open_url_in_browser', 'https://example.org'],
      ['open_url_in_browser', 'javascript:x'],
    ]);
    delete window.__ipc;
  });
});

describe('finished answers are read once', () => {
  it('the same text gives the same tokens until it is pushed out by newer text', () => {
    const first = `kept answer ${Math.random()}\n\n- a\n- b`;
    const tokens = lexMarkdown(first);
    expect(lexMarkdown(first)).toBe(tokens);
    // Newer answers filling the whole allowance push the oldest out; the
    // text is then read afresh, to the same tokens.
    const big = 'x'.repeat(FINISHED_CACHE_CHARS / 4);
    for (let i = 0; i < 4; i++) lexMarkdown(`${i}${big}`);
    const again = lexMarkdown(first);
    expect(again).not.toBe(tokens);
    expect(again).toEqual(tokens);
  });

  it('a text used again stays while older ones go', () => {
    const used = `used ${Math.random()}`;
    const tokens = lexMarkdown(used);
    const big = 'y'.repeat(FINISHED_CACHE_CHARS / 4);
    for (let i = 0; i < 6; i++) {
      lexMarkdown(`${i}${big}`);
      expect(lexMarkdown(used)).toBe(tokens);
    }
  });
});
