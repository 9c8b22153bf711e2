import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { tables } from '../i18n/tables';
import { makeT } from '../i18n/translate';
import { useStore } from '../lib/store';
import { personaStore } from '../stores/personaStore';
import { locateSession, sessionStore } from '../stores/sessionStore';
import { FakeCore } from '../test/fakeCore';
import { savedSession } from '../test/sessions';
import { BUILTIN_CATALOG } from './catalog';
import { DeleteModal } from './PersonaModals';
import { PersonaSwitcher } from './PersonaSwitcher';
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
    { name: 'unchecked: no dialog, plain delete', exportCopy: false, chosen: undefined, failure: null, deleteArgs: { id: 'thai_legal' }, gone: true, alert: null },
    { name: 'checked: the copy is written where chosen, then the delete', exportCopy: true, chosen: '/home/ada/thai_legal.json', failure: null, deleteArgs: { id: 'thai_legal', exportPath: '/home/ada/thai_legal.json' }, gone: true, alert: null },
    { name: 'checked, dialog cancelled: nothing deleted', exportCopy: true, chosen: null, failure: null, deleteArgs: null, gone: false, alert: null },
    { name: 'checked, the copy cannot be written: nothing deleted, and it says so', exportCopy: true, chosen: '/ro/x.json', failure: 'Failed to export persona file: Permission denied', deleteArgs: { id: 'thai_legal', exportPath: '/ro/x.json' }, gone: false, alert: 'The export failed. Nothing was deleted.' },
    { name: 'checked, the copy is written but the delete fails', exportCopy: true, chosen: '/home/ada/x.json', failure: 'Failed to delete persona file: Permission denied', deleteArgs: { id: 'thai_legal', exportPath: '/home/ada/x.json' }, gone: false, alert: 'Could not delete the persona file.' },
    { name: 'unchecked, the delete fails', exportCopy: false, chosen: undefined, failure: 'Failed to delete persona file: Busy', deleteArgs: { id: 'thai_legal' }, gone: false, alert: 'Could not delete the persona file.' },
  ])('$name', async ({ exportCopy, chosen, failure, deleteArgs, gone, alert }) => {
    const core = new FakeCore().install();
    core.extra['plugin:dialog|save'] = () => chosen;
    core.extra.personas_delete = () => {
      if (failure) throw Object.assign(new Error('x'), { value: failure });
      return true;
    };
    personaStore.update((s) => ({ ...s, registry: [...s.registry, mine] }));
    let closed = false;
    render(<DeleteModal t={t} persona={mine} onClose={() => (closed = true)} />);
    if (exportCopy) fireEvent.click(screen.getByLabelText('Export a copy before deleting'));
    fireEvent.change(screen.getByPlaceholderText('\u2068Thai Legal\u2069'), { target: { value: 'Thai Legal' } });
    const action = screen.getByText(exportCopy ? 'Export and delete' : 'Delete persona', { selector: 'button' });
    fireEvent.click(action);
    await waitFor(() => expect(closed || !(action as HTMLButtonElement).disabled).toBe(true));

    const names = core.calls.map((c) => c.name);
    if (exportCopy) {
      expect(core.calls[0]).toEqual({
        name: 'plugin:dialog|save',
        args: { title: 'Export a copy of the persona “\u2068Thai Legal\u2069”', defaultPath: 'thai_legal.json', filters: [{ name: 'Persona (JSON)', extensions: ['json'] }] },
      });
    } else {
      expect(names).not.toContain('plugin:dialog|save');
    }
    expect(core.calls.find((c) => c.name === 'personas_delete')?.args ?? null).toEqual(deleteArgs);
    expect(closed).toBe(gone);
    expect(personaStore.get().registry.some((p) => p.id === 'thai_legal')).toBe(!gone);
    expect(screen.queryByRole('alert')?.textContent ?? null).toBe(alert);
  });
});

describe('deleting the persona the open chat uses', () => {
  afterEach(() => {
    cleanup();
    personaStore.reset();
    sessionStore.reset();
    delete window.__ipc;
  });

  const session = savedSession('1765000000000_abcdef', 'Contracts', 'thai_legal');

  // The pills as the chat shows them: bound to the open session's meta.
  function ChatPills() {
    const sid = useStore(sessionStore, (s) => s.activeSessionId);
    useStore(sessionStore, (s) => s.active);
    const meta = sid !== null ? locateSession(sid)?.meta : undefined;
    return <PersonaSwitcher t={t} sessionPersonaId={meta ? meta.personaId : undefined} />;
  }
  const activePill = () => document.querySelector('.persona-pill[aria-checked="true"]')?.getAttribute('data-persona-id');

  it('stores "default" in the session and shows the Default pill active', async () => {
    const core = new FakeCore().install();
    core.extra.personas_delete = () => true;
    core.extra.sessions_update_meta = () => null;
    personaStore.update((s) => ({ ...s, registry: [...s.registry, mine], activePersonaId: 'thai_legal' }));
    sessionStore.update((s) => ({ ...s, active: [session], activeSessionId: session.id }));
    render(<ChatPills />);
    expect(activePill()).toBe('thai_legal');

    fireEvent.click(screen.getByLabelText('Delete persona \u2068Thai Legal\u2069'));
    fireEvent.change(screen.getByPlaceholderText('\u2068Thai Legal\u2069'), { target: { value: 'Thai Legal' } });
    fireEvent.click(screen.getByText('Delete persona', { selector: 'button' }));
    await waitFor(() => expect(locateSession(session.id)?.meta.personaId).toBe('default'));
    expect(activePill()).toBe('default');
    const update = core.calls.find((c) => c.name === 'sessions_update_meta');
    expect(update?.args.id).toBe(session.id);
    expect(JSON.parse(update?.args.metaRaw as string).personaId).toBe('default');
    expect(personaStore.get().activePersonaId).toBe('default');
  });

  it('shows the Default pill active for a session that names a persona deleted before', () => {
    new FakeCore().install();
    render(<PersonaSwitcher t={t} sessionPersonaId="gone_persona" />);
    expect(activePill()).toBe('default');
  });
});
