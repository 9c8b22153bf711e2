import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { tables } from '../i18n/tables';
import { makeT } from '../i18n/translate';
import { sessionStore } from '../stores/sessionStore';
import { FakeCore } from '../test/fakeCore';
import { savedSession } from '../test/sessions';
import { toastStore } from '../toasts/toastStore';
import { SessionDrawer } from './SessionDrawer';

const t = makeT(tables, 'en');

const meta = savedSession('1765000000000_abcdef', 'Planning');

describe('deleting a session with "Export a JSONL copy before deleting"', () => {
  afterEach(() => {
    cleanup();
    sessionStore.reset();
    toastStore.reset();
    delete window.__ipc;
  });

  // What the save dialog answers, what the core does, and what the user is told.
  it.each([
    { name: 'the copy is written, then the delete', chosen: '/home/ada/s.jsonl', exportFails: false, deleteFails: false, deleted: true, alert: null },
    { name: 'dialog cancelled: nothing deleted, nothing said', chosen: null, exportFails: false, deleteFails: false, deleted: false, alert: null },
    { name: 'the copy cannot be written: nothing deleted, and it says so', chosen: '/ro/s.jsonl', exportFails: true, deleteFails: false, deleted: false, alert: 'The export failed. Nothing was deleted.' },
    { name: 'the copy is written but the delete fails', chosen: '/home/ada/s.jsonl', exportFails: false, deleteFails: true, deleted: false, alert: 'Could not delete this session.' },
  ])('$name', async ({ chosen, exportFails, deleteFails, deleted, alert }) => {
    const core = new FakeCore().install();
    core.extra['plugin:dialog|save'] = () => chosen;
    core.extra.sessions_export_to_path = () => {
      if (exportFails) throw Object.assign(new Error('x'), { value: 'Failed to write export file: Read-only file system' });
      return null;
    };
    core.extra.sessions_delete = () => {
      if (deleteFails) throw Object.assign(new Error('x'), { value: 'Failed to delete session: Busy' });
      return null;
    };
    sessionStore.update((s) => ({ ...s, active: [meta] }));
    render(<SessionDrawer t={t} open locale="en" exporterName="" isStreaming={false} onAbort={() => {}} onClose={() => {}} />);
    fireEvent.click(screen.getByRole('button', { name: 'Open session menu' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Delete' }));
    fireEvent.click(screen.getByLabelText('Export a JSONL copy before deleting'));
    fireEvent.change(screen.getByPlaceholderText('Type "\u2068Planning\u2069" exactly'), { target: { value: 'Planning' } });
    const action = screen.getByText('Export and delete', { selector: 'button' });
    fireEvent.click(action);
    await waitFor(() => expect(!action.isConnected || !(action as HTMLButtonElement).disabled).toBe(true));

    // The dialog says what it saves.
    expect(core.calls.find((c) => c.name === 'plugin:dialog|save')?.args.title).toBe('Export chat “\u2068Planning\u2069” · JSONL (raw)');
    expect(core.called('sessions_export_to_path')).toBe(chosen ? 1 : 0);
    expect(core.called('sessions_delete')).toBe(chosen && !exportFails ? 1 : 0);
    expect(sessionStore.get().active.some((m) => m.id === meta.id)).toBe(!deleted);
    expect(screen.queryByRole('alert')?.textContent ?? null).toBe(alert);
  });
});
