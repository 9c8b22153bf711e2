import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { tables } from '../i18n/tables';
import { makeT } from '../i18n/translate';
import { personaStore } from '../stores/personaStore';
import { privacyStore } from '../stores/privacyStore';
import { SESSION_LOADED_EVENT, sessionStore } from '../stores/sessionStore';
import { localTurnCore } from '../test/localTurnCore';
import { toastStore } from '../toasts/toastStore';
import { Loquenta } from './Loquenta';

// Every drawing of an answer's body, by its text, and of the list.
const drawn: string[] = [];
let listDrawn = 0;
vi.mock('./MessageList', async (load) => {
  const real = await load<typeof import('./MessageList')>();
  return {
    ...real,
    MessageList: (props: Parameters<typeof real.MessageList>[0]) => {
      listDrawn++;
      return real.MessageList(props);
    },
  };
});
vi.mock('./render/markdown', async (load) => {
  const real = await load<typeof import('./render/markdown')>();
  return {
    ...real,
    Markdown: ({ text }: { text: string }) => {
      drawn.push(text);
      return <span>{text}</span>;
    },
  };
});

const t = makeT(tables, 'en');
type Json = Record<string, unknown>;
const EARLIER = 40;

function localCore() {
  return localTurnCore(['new ', 'answer']);
}

function earlierLines(): Json[] {
  return Array.from({ length: EARLIER }, (_, i) =>
    i % 2 === 0
      ? { id: `m${i}`, role: 'user', content: `question ${i}`, createdAt: '2026-12-01T10:00:00.000Z' }
      : { id: `m${i}`, role: 'assistant', content: `earlier answer ${i}`, createdAt: '2026-12-01T10:00:00.000Z' },
  );
}

describe('a chat with earlier messages', () => {
  beforeEach(() => {
    for (const s of [sessionStore, privacyStore, personaStore, toastStore]) s.reset();
  });
  afterEach(() => {
    cleanup();
    delete window.__ipc;
  });

  it('is not drawn again while the user types, and a turn draws only its new answer', async () => {
    const core = localCore();
    render(
      <Loquenta t={t} locale="en" selectedModel="llama3:8b" loadedModelNames={['llama3:8b']} localModelSyncKeepAlive="10m"
        baseUrl="http://127.0.0.1:11434" profileId="local-p" exporterName="Ada" onOpenRuntime={() => {}} />,
    );
    act(() => {
      window.dispatchEvent(new CustomEvent(SESSION_LOADED_EVENT, { detail: { sessionId: '', messages: earlierLines(), clearInput: true } }));
    });
    await screen.findByText(`earlier answer ${EARLIER - 1}`);
    const composer = screen.getByLabelText(t('loquenta.input.aria_label'));
    act(() => composer.focus());
    await waitFor(() => expect(core.called('provider_key_list_status')).toBeGreaterThan(0));
    drawn.length = 0;
    listDrawn = 0;

    for (const text of ['H', 'He', 'Hel', 'Hello']) fireEvent.change(composer, { target: { value: text } });
    expect((composer as HTMLTextAreaElement).value).toBe('Hello');
    expect(listDrawn).toBe(0);
    expect(drawn).toEqual([]);

    fireEvent.keyDown(composer, { key: 'Enter' });
    await screen.findByText('new answer');
    await waitFor(() => expect((composer as HTMLTextAreaElement).readOnly).toBe(false));
    expect(drawn.length).toBeGreaterThan(0);
    expect(drawn.filter((text) => text.startsWith('earlier'))).toEqual([]);
  });
});
