// A text the user or a model wrote reads in the direction of its own letters,
// whatever the interface's: drawn in Arabic, each such text ("Hello world!",
// an English title, a persona's name) sits in an element that takes its
// direction from the text itself (dir="auto", or <bdi>), or, set into a
// sentence of the interface, between the isolate marks that do the same.
import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { Inspector } from '../frame/Frame';
import { accountText } from '../frame/Shell';
import { CorpusDrawer, runReindex } from '../loquenta/CorpusDrawer';
import { MessageList } from '../loquenta/MessageList';
import { SessionDrawer } from '../loquenta/SessionDrawer';
import { BUILTIN_CATALOG } from '../personas/catalog';
import { DeleteModal, ResetModal } from '../personas/PersonaModals';
import { PersonasModule } from '../personas/PersonasModule';
import { addKey, confirmRemoval, openRemoval } from '../providers/keys';
import type { Persona } from '../personas/rules';
import { runtimeStore } from '../runtime/aiRuntime';
import { corpusStore, type CorpusMeta } from '../stores/corpusStore';
import { personaStore } from '../stores/personaStore';
import { sessionStore } from '../stores/sessionStore';
import { FakeCore } from '../test/fakeCore';
import { savedSession } from '../test/sessions';
import { ToastHost } from '../toasts/ToastHost';
import { toastStore } from '../toasts/toastStore';
import { until } from '../test/until';
import { InteractionLogModal } from '../vault/InteractionLogModal';
import { tables } from './tables';
import { makeT } from './translate';

const t = makeT(tables, 'ar');
const WRITTEN = 'Hello world!';

let core: FakeCore;
beforeEach(() => {
  core = new FakeCore().install();
  Element.prototype.scrollIntoView = () => {};
});
afterEach(() => {
  cleanup();
  sessionStore.reset();
  personaStore.reset();
  corpusStore.reset();
  toastStore.set({ toasts: [] });
  delete window.__ipc;
});

// The nearest element that decides the direction of `text` where it is drawn:
// its own isolation, or else none (it would take the interface's). Set into a
// sentence, only the isolate marks keep it apart: an element's dir="auto"
// around the whole sentence would give it the sentence's direction. Each
// placeholder that shows it counts too.
function isolatedAt(text: string): string[] {
  const out: string[] = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    const value = n.textContent ?? '';
    const at = value.indexOf(text);
    if (at < 0) continue;
    if (value[at - 1] === '\u2068' && value[at + text.length] === '\u2069') {
      out.push('isolate marks');
      continue;
    }
    if (value.trim() !== text) {
      out.push('in a sentence, not isolated');
      continue;
    }
    let el: Element | null = n.parentElement;
    let found = 'none';
    for (; el && el !== document.body; el = el.parentElement) {
      if (el.tagName === 'BDI') found = 'bdi';
      else if (el.getAttribute('dir') === 'auto') found = 'dir=auto';
      else if (el.hasAttribute('dir')) found = `dir=${el.getAttribute('dir')}`;
      else continue;
      break;
    }
    out.push(found);
  }
  // A field's placeholder is drawn in the field's direction, which an empty
  // field takes from the interface: only the isolate marks set the text apart.
  for (const el of document.querySelectorAll('[placeholder]')) {
    const value = el.getAttribute('placeholder')!;
    const at = value.indexOf(text);
    if (at >= 0) out.push(value[at - 1] === '\u2068' && value[at + text.length] === '\u2069' ? 'isolate marks' : 'a placeholder, not isolated');
  }
  return out;
}

const mine: Persona = { ...BUILTIN_CATALOG[0], id: 'hello', displayName: WRITTEN, source: 'custom', filePath: '/p/hello.json' };

const CASES: [string, () => Promise<void> | void][] = [
  [
    'a pipeline stage\'s output, the model named in its label',
    () => {
      render(
        <MessageList
          t={t}
          waiting={false}
          messages={[
            {
              id: 'a1',
              role: 'assistant',
              content: '',
              streaming: false,
              pipelineStages: { status: { local_plan: 'done' }, outputs: { local_plan: WRITTEN }, modelLabels: { local: WRITTEN } },
            },
          ]}
        />,
      );
    },
  ],
  [
    'the user\'s message and the persona an answer came from',
    () => {
      render(
        <MessageList
          t={t}
          waiting={false}
          messages={[
            { id: 'u1', role: 'user', content: WRITTEN, streaming: false },
            { id: 'a1', role: 'assistant', content: 'مرحبا', streaming: false, personaLabel: WRITTEN },
          ]}
        />,
      );
    },
  ],
  [
    'a web search\'s results: their titles and what they say',
    () => {
      const response = { providerId: 'x', shape: 'snippets', latencyMs: 1, results: [{ title: WRITTEN, url: 'https://a.example/', sourceHost: 'a.example', snippet: WRITTEN }] };
      render(<MessageList t={t} waiting={false} messages={[{ id: 'a1', role: 'assistant', content: 'نعم', streaming: false, webSearchPayload: { providerId: 'x', response } }]} />);
    },
  ],
  [
    'a chat\'s title in the sessions drawer',
    () => {
      sessionStore.update((s) => ({ ...s, active: [savedSession('1765000000000_aaaaaa', WRITTEN)] }));
      render(<SessionDrawer t={t} open locale="ar" exporterName="" isStreaming={false} onAbort={() => {}} onClose={() => {}} />);
    },
  ],
  [
    'a custom persona\'s name, description and prompt',
    () => {
      personaStore.update((s) => ({ ...s, registry: [...s.registry, { ...mine, description: WRITTEN, shortDescriptor: WRITTEN }] }));
      render(<PersonasModule t={t} />);
      for (const header of document.querySelectorAll<HTMLButtonElement>('[data-persona-id="hello"] .persona-card__header')) header.click();
    },
  ],
  [
    'the interaction log\'s rows: their previews and contents',
    async () => {
      core.extra.interaction_log_read_tail = () => [
        JSON.stringify({ schemaVersion: 1, interactionId: 'i1', sessionId: 's1', timestampMs: 1, direction: 'user_to_local', actor: 'user', model: null, content: WRITTEN }),
      ];
      render(<InteractionLogModal t={t} locale="ar" exporterName="" onClose={() => {}} />);
      await until(() => document.querySelector('.interaction-log-entry-pill__preview') !== null, 'the row');
      (document.querySelector('.audit-entry-pill__head') as HTMLButtonElement).click();
      await screen.findByText(WRITTEN, { selector: 'pre' });
    },
  ],
  [
    'the profile\'s name in the inspector',
    () => {
      render(<Inspector t={t} open onToggle={() => {}} authLabel={accountText(t, 'signed_in_placeholder', WRITTEN)} themeMode="obsidian" runtime={runtimeStore.get()} />);
    },
  ],
  [
    'a chat\'s title in the sentence of its delete dialog',
    () => {
      sessionStore.update((s) => ({ ...s, active: [savedSession('1765000000000_aaaaaa', WRITTEN)] }));
      render(<SessionDrawer t={t} open locale="ar" exporterName="" isStreaming={false} onAbort={() => {}} onClose={() => {}} />);
      act(() => (document.querySelector('.session-item__menu-button') as HTMLButtonElement).click());
      act(() => (document.querySelector('.session-item-menu__item--danger') as HTMLButtonElement).click());
      expect(document.querySelector('.session-delete__input')).not.toBeNull();
    },
  ],
  [
    'a custom persona\'s name in the sentence of its delete dialog',
    () => {
      render(<DeleteModal t={t} persona={mine} onClose={() => {}} />);
    },
  ],
  [
    'a persona\'s name in the sentences of its reset dialog',
    () => {
      render(<ResetModal t={t} persona={mine} role="planner" onClose={() => {}} />);
    },
  ],
  [
    'a corpus\'s title in the sentences of its delete dialog',
    () => {
      corpusStore.update((s) => ({ ...s, corpora: [{ id: 'c0', title: WRITTEN, embedModel: 'e' } as CorpusMeta] }));
      render(<CorpusDrawer t={t} open locale="ar" onClose={() => {}} />);
      act(() => (document.querySelector('.corpus-item__menu-button') as HTMLButtonElement).click());
      act(() => (document.querySelector('.session-item-menu__item--danger') as HTMLButtonElement).click());
      expect(document.querySelector('.persona-modal--delete input')).not.toBeNull();
    },
  ],
  [
    'a corpus\'s title in the toast that its re-index failed',
    async () => {
      render(<ToastHost t={t} />);
      await act(() => runReindex(t, { id: 'gone', title: WRITTEN } as CorpusMeta));
      await until(() => document.body.textContent!.includes(WRITTEN), 'the toast');
    },
  ],
  [
    'a key\'s name in the toast that it was saved',
    async () => {
      core.extra.provider_key_set = () => null;
      core.extra.provider_key_list_status = () => ({ keys: [], defaults: [] });
      render(<ToastHost t={t} />);
      await act(() => addKey(t, 'p', 'openai', WRITTEN, 'sk-test'));
      await until(() => document.body.textContent!.includes(WRITTEN), 'the toast');
    },
  ],
  [
    'a key\'s name in the toast that it was removed',
    async () => {
      core.extra.provider_key_remove = () => null;
      core.extra.provider_key_list_status = () => ({ keys: [], defaults: [] });
      render(<ToastHost t={t} />);
      openRemoval('openai', WRITTEN);
      await act(() => confirmRemoval(t, 'p'));
      await until(() => document.body.textContent!.includes(WRITTEN), 'the toast');
    },
  ],
];

describe('in Arabic, a written text keeps its own direction', () => {
  it.each(CASES)('%s', async (_name, draw) => {
    await draw();
    const where = isolatedAt(WRITTEN);
    expect(where.length).toBeGreaterThan(0);
    expect(where.filter((w) => w !== 'bdi' && w !== 'dir=auto' && w !== 'isolate marks')).toEqual([]);
  });
});
