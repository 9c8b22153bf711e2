import { afterEach, describe, expect, it } from 'vitest';
import { boundTooltips, clippedTooltip, TOOLTIP_CHARS } from './tooltips';

describe('titles the window draws as tooltips', () => {
  it.each([
    ['Open the session', 'Open the session'],
    ['x'.repeat(TOOLTIP_CHARS), 'x'.repeat(TOOLTIP_CHARS)],
    ['x'.repeat(10 << 20), `${'x'.repeat(TOOLTIP_CHARS)}…`],
    ['a\nb\nc', 'a\nb\nc'],
    ['l\n'.repeat(100000), `${'l\n'.repeat(9)}l…`],
    ['l\u2028'.repeat(20), `${'l\n'.repeat(9)}l…`],
    [`${'x'.repeat(TOOLTIP_CHARS - 1)}😀`, `${'x'.repeat(TOOLTIP_CHARS - 1)}…`],
  ])('%# is shown as its clipped start', (title, shown) => {
    expect(clippedTooltip(title)).toBe(shown);
  });

  let stop = () => {};
  afterEach(() => {
    stop();
    document.body.innerHTML = '';
  });

  it('are clipped on the element and its ancestors as the pointer comes over them', () => {
    stop = boundTooltips();
    const outer = document.createElement('div');
    outer.title = 'o'.repeat(1 << 20);
    const inner = document.createElement('a');
    inner.title = 'short';
    const span = document.createElement('span');
    inner.append(span);
    outer.append(inner);
    document.body.append(outer);
    span.dispatchEvent(new MouseEvent('mouseover', { bubbles: true }));
    expect(outer.title).toBe(`${'o'.repeat(TOOLTIP_CHARS)}…`);
    expect(inner.title).toBe('short');
  });
});
