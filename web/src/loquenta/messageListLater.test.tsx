import { cleanup, render } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { tables } from '../i18n/tables';
import { makeT } from '../i18n/translate';
import { MessageList } from './MessageList';
import type { ChatMessage } from './types';

const t = makeT(tables, 'en');

const message = (id: string, role: 'user' | 'assistant', streaming = false): ChatMessage => ({ id, role, content: `text of ${id}`, streaming });
const opened = [message('m1', 'user'), message('m2', 'assistant'), message('m3', 'user'), message('m4', 'assistant')];
const turn = [message('n1', 'user'), message('n2', 'assistant', true)];

// The ids in each list of the chat, in order.
function lists(c: HTMLElement): string[][] {
  return Array.from(c.querySelectorAll('ul.loquenta__message-list')).map((ul) =>
    Array.from(ul.querySelectorAll(':scope > li')).map((li) => li.getAttribute('data-assistant-message') ?? 'thinking'),
  );
}

describe('the messages added after a conversation opened', () => {
  afterEach(cleanup);

  it('go to a list after the one it opened with, whose items are left as they were', () => {
    const { container, rerender } = render(<MessageList t={t} messages={opened} waiting={false} />);
    const before = Array.from(container.querySelectorAll('li'));
    rerender(<MessageList t={t} messages={[...opened, ...turn]} waiting />);
    expect(lists(container)).toEqual([['m1', 'm2', 'm3', 'm4'], ['n1', 'n2', 'thinking']]);
    const after = Array.from(container.querySelectorAll('li')).slice(0, 4);
    after.forEach((li, i) => expect(li).toBe(before[i]));
    // A turn withdrawn leaves the opened list alone.
    rerender(<MessageList t={t} messages={opened} waiting={false} />);
    expect(lists(container)).toEqual([['m1', 'm2', 'm3', 'm4'], []]);
  });

  it.each([
    { name: 'another conversation', next: [message('o1', 'user'), message('o2', 'assistant')] },
    { name: 'the first turn of a new chat', next: turn },
  ])('start over with $name: all of it is the opened list', ({ next }) => {
    const { container, rerender } = render(<MessageList t={t} messages={next === turn ? [] : opened} waiting={false} />);
    rerender(<MessageList t={t} messages={next} waiting={false} />);
    expect(lists(container)).toEqual([next.map((m) => m.id), []]);
  });
});
