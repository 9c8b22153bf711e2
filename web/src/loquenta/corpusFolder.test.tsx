// A corpus's documents folder is shown in its row, to be read and copied,
// whether or not a file manager can open it; when none can, the toast names
// the folder and why, in the user's words.
import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { tables } from '../i18n/tables';
import { makeT } from '../i18n/translate';
import { corpusStore } from '../stores/corpusStore';
import { FakeCore } from '../test/fakeCore';
import { until } from '../test/until';
import { toastStore } from '../toasts/toastStore';
import { CorpusDrawer } from './CorpusDrawer';

const t = makeT(tables, 'en');
const NO_OPENER = 'Failed to xdg-open: No such file or directory (os error 2)';
const docsOf = (id: string) => `/home/ada/.local/share/zv/corpora/${id}/docs`;

function corporaCore(opener: boolean) {
  const core = new FakeCore().install();
  const corpora = new Map<string, string>();
  Object.assign(core.extra, {
    rag_init_dir: () => '/home/ada/.local/share/zv/corpora',
    rag_list_corpora: () => [...corpora].map(([id, metaRaw]) => ({ id, metaRaw, docsPath: docsOf(id) })),
    rag_create_corpus: (a: Record<string, unknown>) => void corpora.set(String(a.id), String(a.metaRaw)),
    rag_reveal_in_explorer: () => {
      if (!opener) throw new Error(NO_OPENER);
      return null;
    },
  });
  return core;
}

async function createCorpus(title: string): Promise<string> {
  fireEvent.click(document.querySelector('.corpus-drawer__new')!);
  fireEvent.change(screen.getByPlaceholderText(t('rag.create.title_placeholder')), { target: { value: title } });
  fireEvent.click(document.querySelector('.corpus-create-modal__confirm')!);
  await until(() => document.querySelector('.corpus-create-modal') === null, 'the create dialog to close');
  return corpusStore.get().corpora[0].id;
}

const errorToasts = () => toastStore.get().toasts.filter((x) => x.variant === 'error').map((x) => [x.title, x.message]);

describe('a corpus documents folder', () => {
  beforeEach(() => {
    corpusStore.reset();
    toastStore.reset();
  });
  afterEach(() => {
    cleanup();
    delete window.__ipc;
  });

  it.each([
    { name: 'a file manager opens it', opener: true },
    { name: 'no file manager is installed', opener: false },
  ])('after a create where $name, the row shows the folder', async ({ opener }) => {
    const core = corporaCore(opener);
    render(<CorpusDrawer t={t} open locale="en" onClose={() => {}} />);
    const id = await createCorpus('Papers');
    const row = document.querySelector<HTMLElement>(`[data-corpus-id="${id}"]`)!;
    await until(() => row.querySelector('.corpus-item__folder-path') !== null, 'the folder in the row');
    expect(row.querySelector('.corpus-item__folder-path')!.textContent).toBe(docsOf(id));
    expect(core.calls.filter((c) => c.name === 'rag_reveal_in_explorer')).toEqual([{ name: 'rag_reveal_in_explorer', args: { id } }]);
    const told = opener
      ? []
      : [['Could not open the corpus folder',
          `The documents folder \u2068${docsOf(id)}\u2069 could not be opened: \u2068no file manager opener (xdg-open) is installed\u2069. Put your documents there; its path stays shown with the corpus.`]];
    expect(errorToasts()).toEqual(told);
  });

  it('tells the folder when Open Folder cannot open it, and copies its path', async () => {
    corporaCore(false);
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    render(<CorpusDrawer t={t} open locale="en" onClose={() => {}} />);
    const id = await createCorpus('Papers');
    toastStore.reset();
    const row = document.querySelector<HTMLElement>(`[data-corpus-id="${id}"]`)!;
    fireEvent.click(within(row).getByLabelText(t('rag.item.menu_aria', { title: 'Papers' })));
    fireEvent.click(within(row).getByText(t('rag.item.menu.reveal_in_explorer')));
    await until(() => errorToasts().length === 1, 'the failure toast');
    expect(errorToasts()[0][1]).toContain(docsOf(id));

    fireEvent.click(within(row).getByLabelText(t('rag.item.copy_docs_folder')));
    await until(() => within(row).queryByLabelText(t('rag.item.docs_folder_copied')) !== null, 'the copy to be confirmed');
    expect(writeText).toHaveBeenCalledWith(docsOf(id));
    // Choosing the folder's line or its button leaves the corpus as chosen.
    expect(corpusStore.get().activeCorpusId).toBe(id);
  });
});
