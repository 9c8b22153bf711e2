import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { tables } from '../i18n/tables';
import { makeT } from '../i18n/translate';
import { personaStore } from '../stores/personaStore';
import { FakeCore } from '../test/fakeCore';
import { BUILTIN_CATALOG } from './catalog';
import { DeleteModal } from './PersonaModals';
import type { Persona } from './rules';

const t = makeT(tables, 'en');

const mine: Persona = {
  ...BUILTIN_CATALOG[0],
  id: 'thai_legal',
  displayName: 'Thai Legal',
  source: 'custom',
  filePath: '/p/thai_legal.json',
};

describe('deleting a persona with "Export a copy before deleting"', () => {
  afterEach(() => {
    cleanup();
    personaStore.reset();
    delete window.__ipc;
  });

  // What the save dialog answers, what the core does, and what the user is left with.
  it.each([
    { name: 'unchecked: no dialog, plain delete', exportCopy: false, chosen: undefined, exportFails: false, deleteArgs: { id: 'thai_legal' }, gone: true },
    { name: 'checked: the copy is written where chosen, then the delete', exportCopy: true, chosen: '/home/ada/thai_legal.json', exportFails: false, deleteArgs: { id: 'thai_legal', exportPath: '/home/ada/thai_legal.json' }, gone: true },
    { name: 'checked, dialog cancelled: nothing deleted', exportCopy: true, chosen: null, exportFails: false, deleteArgs: null, gone: false },
    { name: 'checked, the copy cannot be written: nothing deleted', exportCopy: true, chosen: '/ro/x.json', exportFails: true, deleteArgs: { id: 'thai_legal', exportPath: '/ro/x.json' }, gone: false },
  ])('$name', async ({ exportCopy, chosen, exportFails, deleteArgs, gone }) => {
    const core = new FakeCore().install();
    core.extra['plugin:dialog|save'] = () => chosen;
    core.extra.personas_delete = () => {
      if (exportFails) throw Object.assign(new Error('x'), { value: 'Failed to export persona file: Permission denied' });
      return true;
    };
    personaStore.update((s) => ({ ...s, registry: [...s.registry, mine] }));
    let closed = false;
    render(<DeleteModal t={t} persona={mine} onClose={() => (closed = true)} />);
    if (exportCopy) fireEvent.click(screen.getByLabelText('Export a copy before deleting'));
    fireEvent.change(screen.getByPlaceholderText('Thai Legal'), { target: { value: 'Thai Legal' } });
    const action = screen.getByText(exportCopy ? 'Export and delete' : 'Delete persona', { selector: 'button' });
    fireEvent.click(action);
    await waitFor(() => expect(closed || !(action as HTMLButtonElement).disabled).toBe(true));

    const names = core.calls.map((c) => c.name);
    if (exportCopy) {
      expect(core.calls[0]).toEqual({ name: 'plugin:dialog|save', args: { defaultPath: 'thai_legal.json', filters: [{ name: 'Persona (JSON)', extensions: ['json'] }] } });
    } else {
      expect(names).not.toContain('plugin:dialog|save');
    }
    expect(core.calls.find((c) => c.name === 'personas_delete')?.args ?? null).toEqual(deleteArgs);
    expect(closed).toBe(gone);
    expect(personaStore.get().registry.some((p) => p.id === 'thai_legal')).toBe(!gone);
    if (exportFails) expect(screen.getByRole('alert').textContent).toBe('Could not delete the persona file.');
  });
});
