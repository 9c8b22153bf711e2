// A user's action that the core refuses: a toast names the action and the
// core's reason, and the page shows what the core kept, not what it tried to
// write.
import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { tables } from '../i18n/tables';
import { makeT } from '../i18n/translate';
import { runReindex } from '../loquenta/CorpusDrawer';
import { MessageItem } from '../loquenta/MessageList';
import { SessionDrawer } from '../loquenta/SessionDrawer';
import { corpusStore, refreshCorpora } from '../stores/corpusStore';
import { hydrate, metaToRaw, sessionStore, type SessionMeta } from '../stores/sessionStore';
import { FakeCore } from '../test/fakeCore';
import { until } from '../test/until';
import { attempt } from './actionFailed';
import { toastStore } from './toastStore';

const t = makeT(tables, 'en');
type Json = Record<string, unknown>;

const ACTIVE_ID = '1718000000000_aaaaaa';
const ARCHIVED_ID = '1718000000001_bbbbbb';
const CORPUS_ID = '1718000000002_cccccc';

function meta(id: string, title: string, archived: boolean): SessionMeta {
  return {
    id,
    title,
    personaId: null,
    model: null,
    createdAt: '2026-01-01T00:00:00.000Z',
    updatedAt: '2026-01-01T00:00:00.000Z',
    messageCount: 2,
    archived,
    archivedAt: archived ? '2026-01-02T00:00:00.000Z' : null,
    engineChoice: 'local_only',
    externalSelection: null,
    searchSelection: null,
  };
}

// Sessions and one corpus as the core keeps them; a command named in
// `core.failing` is refused after its arguments were recorded.
function sessionsCore() {
  const core = new FakeCore().install();
  const scopes: Record<string, Map<string, string>> = {
    active: new Map([[ACTIVE_ID, metaToRaw(meta(ACTIVE_ID, 'Alpha', false))]]),
    archive: new Map([[ARCHIVED_ID, metaToRaw(meta(ARCHIVED_ID, 'Beta', true))]]),
  };
  const list = (scope: string) => () => [...scopes[scope]].map(([id, metaRaw]) => ({ id, metaRaw }));
  const move = (from: string, to: string) => (a: Json) => {
    const id = String(a.id);
    scopes[to].set(id, scopes[from].get(id)!);
    scopes[from].delete(id);
    return null;
  };
  let corpusMeta = JSON.stringify({
    id: CORPUS_ID,
    title: 'Papers',
    embedModel: 'nomic-embed-text',
    embedDim: 768,
    createdAt: '2026-01-01T00:00:00.000Z',
    updatedAt: '2026-01-01T00:00:00.000Z',
    docCount: 1,
    chunkCount: 4,
    lastIndexedAt: null,
  });
  Object.assign(core.extra, {
    sessions_list_active: list('active'),
    sessions_list_archive: list('archive'),
    sessions_update_meta: (a: Json) => void scopes[String(a.scope)].set(String(a.id), String(a.metaRaw)),
    sessions_archive: move('active', 'archive'),
    sessions_restore_from_archive: move('archive', 'active'),
    sessions_load: () => [],
    rag_list_corpora: () => [{ id: CORPUS_ID, metaRaw: corpusMeta }],
    rag_reindex: () => ({
      docsScanned: 3, docsChanged: 2, docsRemoved: 0, chunksAdded: 9, chunksRemoved: 0, embedFailures: 0, durationMs: 5, fileErrors: [],
    }),
    rag_scan_docs: () => [{}, {}, {}],
    rag_update_meta: (a: Json) => void (corpusMeta = String(a.metaRaw)),
    open_url_in_browser: () => null,
  });
  const coreMeta = (scope: string, id: string) => JSON.parse(scopes[scope].get(id) ?? 'null') as SessionMeta | null;
  return { core, coreMeta, corpusCounts: () => JSON.parse(corpusMeta) as { docCount: number; chunkCount: number } };
}

type Core = ReturnType<typeof sessionsCore>;

function openDrawer() {
  return render(
    <SessionDrawer t={t} open locale="en" exporterName="Ada" isStreaming={false} onAbort={() => {}} onClose={() => {}} />,
  );
}

const row = (id: string) => document.querySelector<HTMLElement>(`.session-item[data-session-id="${id}"]`)!;

function menuItem(id: string, action: string) {
  fireEvent.click(within(row(id)).getByLabelText(t('sessions.item.menu_aria')));
  fireEvent.click(row(id).querySelector(`[data-action="${action}"]`)!);
}

interface Case {
  action: string;
  refused: string;
  toast: string;
  act: (c: Core) => Promise<void>;
  keeps: (c: Core) => void;
}

const cases: Case[] = [
  {
    action: 'renaming a session',
    refused: 'sessions_update_meta',
    toast: 'toasts.failed.rename',
    act: async () => {
      openDrawer();
      menuItem(ACTIVE_ID, 'rename');
      const input = row(ACTIVE_ID).querySelector('input')!;
      fireEvent.change(input, { target: { value: 'Gamma' } });
      fireEvent.keyDown(input, { key: 'Enter' });
    },
    keeps: ({ coreMeta }) => {
      expect(coreMeta('active', ACTIVE_ID)!.title).toBe('Alpha');
      expect(row(ACTIVE_ID).querySelector('.session-item__title')!.textContent).toBe('Alpha');
    },
  },
  {
    action: 'archiving a session',
    refused: 'sessions_archive',
    toast: 'toasts.failed.archive',
    act: async () => {
      openDrawer();
      menuItem(ACTIVE_ID, 'archive');
    },
    keeps: ({ coreMeta }) => {
      // The meta written ahead of the move is put back: the session is still
      // listed, and read as active, where the core keeps it.
      expect(coreMeta('active', ACTIVE_ID)).toMatchObject({ archived: false, archivedAt: null });
      expect(sessionStore.get().active.map((m) => m.id)).toEqual([ACTIVE_ID]);
      expect(row(ACTIVE_ID)).not.toBeNull();
    },
  },
  {
    action: 'restoring an archived session',
    refused: 'sessions_restore_from_archive',
    toast: 'toasts.failed.restore',
    act: async () => {
      openDrawer();
      fireEvent.click(document.querySelector('.session-drawer__archive')!);
      fireEvent.click(row(ARCHIVED_ID).querySelector('[data-action="restore"]')!);
    },
    keeps: ({ coreMeta }) => {
      expect(coreMeta('archive', ARCHIVED_ID)).toMatchObject({ archived: true });
      expect(sessionStore.get().archive.map((m) => m.id)).toEqual([ARCHIVED_ID]);
      expect(sessionStore.get().active.map((m) => m.id)).toEqual([ACTIVE_ID]);
    },
  },
  {
    action: 'saving the counts of a re-indexed corpus',
    refused: 'rag_update_meta',
    toast: 'toasts.failed.corpusMeta',
    act: async () => {
      await refreshCorpora();
      await runReindex(t, corpusStore.get().corpora[0]);
    },
    keeps: ({ corpusCounts }) => {
      expect(corpusCounts()).toMatchObject({ docCount: 1, chunkCount: 4 });
      expect(corpusStore.get().corpora[0]).toMatchObject({ docCount: 1, chunkCount: 4 });
    },
  },
  {
    action: 'opening a link in an answer',
    refused: 'open_url_in_browser',
    toast: 'toasts.failed.openLink',
    act: async () => {
      render(<MessageItem t={t} m={{ id: 'a1', role: 'assistant', content: 'See [docs](https://example.org/x).', streaming: false }} />);
      fireEvent.click(screen.getByRole('link', { name: 'docs' }));
    },
    keeps: () => {},
  },
];

describe('a refused user action', () => {
  beforeEach(async () => {
    sessionStore.reset();
    corpusStore.reset();
    toastStore.reset();
  });
  afterEach(() => {
    cleanup();
    delete window.__ipc;
  });

  it.each(cases.map((c) => [c.action, c] as const))('%s shows the reason and keeps what the core has', async (_name, c) => {
    const core = sessionsCore();
    await hydrate();
    core.core.failing.add(c.refused);
    await c.act(core);
    await until(() => toastStore.get().toasts.some((x) => x.variant === 'error'), 'the failure toast');
    const toast = toastStore.get().toasts.find((x) => x.variant === 'error')!;
    expect(toast.title).toBe(t(c.toast));
    expect(toast.message).toBe(`${c.refused} failed`);
    c.keeps(core);
  });
});

// What the handlers go on: attempt() answers whether the action was taken,
// and a refusal without a reason still tells the user something.
describe('attempt', () => {
  beforeEach(() => toastStore.reset());

  it.each([
    { name: 'taken', run: () => Promise.resolve('ok'), result: true, toast: null },
    { name: 'refused with a reason', run: () => Promise.reject(new Error('disk full')), result: false, toast: 'disk full' },
    { name: 'refused with no reason', run: () => Promise.reject(new Error('  ')), result: false, toast: 'The core gave no reason.' },
  ])('$name', async ({ run, result, toast }) => {
    expect(await attempt(t, 'persona', run)).toBe(result);
    const shown = toastStore.get().toasts;
    if (toast === null) {
      expect(shown).toEqual([]);
    } else {
      expect(shown.map((x) => [x.variant, x.title, x.message])).toEqual([['error', 'Could not save the persona for this session', toast]]);
    }
  });
});
