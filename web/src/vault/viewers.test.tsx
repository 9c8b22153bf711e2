import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { makeT } from '../i18n/translate';
import { tables } from '../i18n/tables';
import { FakeCore } from '../test/fakeCore';
import { toastStore } from '../toasts/toastStore';
import { AuditVaultModal } from './AuditVaultModal';
import type { AuditEntry } from './api';
import { InteractionLogModal } from './InteractionLogModal';

const t = makeT(tables, 'en');
let core: FakeCore;

const entry = (i: number, ts: number, eventType = 'audit.test.event'): AuditEntry => ({
  schemaVersion: 1,
  eventType,
  timestampMs: ts,
  deviceHash: 'd'.repeat(64),
  authenticatorHash: 'a'.repeat(64),
  activeModelHash: 'm'.repeat(64),
  routeModelHash: 'r'.repeat(64),
  timestampHash: 't'.repeat(64),
  payloadHash: 'p'.repeat(64),
  previousHash: 'v'.repeat(64),
  riskTier: 'low',
  approved: true,
  sealHash: `seal${String(i).padStart(60, '0')}`,
});

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

beforeEach(() => {
  core = new FakeCore().install();
});
afterEach(() => {
  cleanup();
  toastStore.reset();
  delete window.__ipc;
});

describe('audit vault viewer', () => {
  it('seals its opening after the first page and shows payload metadata', async () => {
    core.extra.audit_vault_read_tail = () => [entry(1, Date.UTC(2026, 4, 18, 10), 'ai_chat.send')];
    core.extra.vault_read_meta_for_date = (a) => {
      expect(a.date).toBe('2026-05-18');
      return [{ sealHash: entry(1, 0).sealHash, payload: { inferenceModel: 'llama3', piiCount: 2, stagesExecuted: ['plan', 'answer'] } }];
    };
    render(<AuditVaultModal t={t} locale="en" onClose={() => {}} />);
    await screen.findByText('ai_chat.send');
    await waitFor(() => expect(core.seals.map((s) => s.eventType)).toEqual(['audit.tools.opened']));
    expect(core.seals[0]).toMatchObject({ payloadHash: 'e26408f5176ae3109d3d419b951c3f1f8efe79f0e49c9217cc09408b4bfd1c73', riskTier: 'low', approved: true });
    fireEvent.click(screen.getByText('ai_chat.send'));
    await screen.findByText('Payload metadata');
    expect(screen.getByText('llama3')).toBeTruthy();
    expect(screen.getByText('plan → answer')).toBeTruthy();
  });

  it('keeps a late answer for an earlier day from replacing the day chosen after it', async () => {
    core.extra.audit_vault_read_tail = () => [];
    core.extra.vault_list_audit_dates = () => ['2026-05-01', '2026-05-02'];
    const slow = deferred<AuditEntry[]>();
    core.extra.vault_read_audit_tail_for_date = (a) =>
      a.date === '2026-05-01' ? slow.promise : [entry(2, Date.UTC(2026, 4, 2), 'day.two.entry')];
    render(<AuditVaultModal t={t} locale="en" onClose={() => {}} />);
    await screen.findByText('No audit events recorded yet.');
    fireEvent.click(screen.getByRole('tab', { name: 'Archive' }));
    const select = await waitFor(() => {
      const s = document.querySelector('select.vault-modal__date') as HTMLSelectElement;
      expect(s.value).toBe('2026-05-01');
      return s;
    });
    fireEvent.change(select, { target: { value: '2026-05-02' } });
    await screen.findByText('day.two.entry');
    await act(async () => slow.resolve([entry(1, Date.UTC(2026, 4, 1), 'day.one.entry')]));
    expect(screen.queryByText('day.one.entry')).toBeNull();
    expect(screen.getByText('day.two.entry')).toBeTruthy();
    // The month buttons show for the chosen day's month.
    expect(screen.getByText('Export Month PDF')).toBeTruthy();
  });

  it('leaves no notice when the save dialog is dismissed, and shows failures', async () => {
    core.extra.audit_vault_read_tail = () => [entry(1, 1000)];
    let answer: unknown = 'cancelled';
    const asked: unknown[] = [];
    core.extra.export_audit_vault_pdf = (a) => {
      asked.push(a);
      throw Object.assign(new Error(String(answer)), { value: answer });
    };
    render(<AuditVaultModal t={t} locale="en" onClose={() => {}} />);
    const button = await screen.findByText('Export Audit PDF');
    fireEvent.click(button);
    await waitFor(() => expect((screen.getByText('Export Audit PDF').closest('button') as HTMLButtonElement).disabled).toBe(false));
    expect(document.querySelector('.audit-vault-modal__export-err')).toBeNull();
    answer = 'disk full';
    fireEvent.click(screen.getByText('Export Audit PDF'));
    await screen.findByText('Export failed: \u2068disk full\u2069');
    // The core's save dialog is titled with what it saves, in the interface's words.
    expect(asked[0]).toEqual({ dialogTitle: "Export today's audit vault · PDF" });
  });
});

// An export says where it wrote its file: in the viewer's notice, and in a
// toast when the viewer was closed before the export ended.
describe('an audit export that is written', () => {
  const DEST = '/home/ana/Documents/zarn_vantor_audit_vault_20260101_120000.pdf';
  const TOLD = `Audit vault exported — 1 entry · Written to \u2068${DEST}\u2069`;
  beforeEach(() => {
    toastStore.reset();
    core.extra.audit_vault_read_tail = () => [entry(1, 1000)];
  });

  it.each([
    ['with the viewer open', false],
    ['after the viewer closed', true],
  ])('says where it wrote %s', async (_name, closeFirst) => {
    const written = deferred<unknown>();
    core.extra.export_audit_vault_pdf = () => written.promise;
    const view = render(<AuditVaultModal t={t} locale="en" onClose={() => {}} />);
    const button = await waitFor(() => {
      const b = screen.getByText('Export Audit PDF').closest('button') as HTMLButtonElement;
      expect(b.disabled).toBe(false);
      return b;
    });
    // The opening's seal is hashed first and may come late; waited for here,
    // it never reaches the core of a later test.
    await waitFor(() => expect(core.called('seal_audit_event')).toBe(1));
    fireEvent.click(button);
    await waitFor(() => expect(core.called('export_audit_vault_pdf')).toBe(1));
    if (closeFirst) view.unmount();
    await act(async () => written.resolve({ entry_count: 1, bytes_written: 10, chain_ok: true, dest_path: DEST }));
    if (closeFirst) await waitFor(() => expect(toastStore.get().toasts.map((x) => [x.variant, x.message])).toEqual([['success', TOLD]]));
    else {
      await screen.findByText(TOLD);
      expect(toastStore.get().toasts).toEqual([]);
    }
  });
});

describe('interaction log viewer', () => {
  const row = (i: number, sessionId: string, content = `message ${i}`) =>
    JSON.stringify({
      schemaVersion: 1,
      interactionId: `01J${String(i).padStart(23, '0')}`,
      sessionId,
      timestampMs: 1000 + i,
      direction: 'user_to_local',
      actor: 'user',
      model: null,
      content,
      contentClass: 'prompt',
      tokensIn: null,
      tokensOut: null,
      latencyMs: null,
      linkedAuditSeal: '',
    });

  it('filters by session, seals the deletion before deleting, and returns to all sessions', async () => {
    const order: string[] = [];
    const sid = '1765000000000_abcdef';
    core.extra.interaction_log_read_tail = () => [row(3, sid), row(2, 'other_session_01'), row(1, sid), 'not json'];
    core.extra.interaction_log_read_session = (a) => {
      expect(a).toEqual({ sessionId: sid, limit: null });
      return [row(1, sid), row(3, sid)];
    };
    core.extra.seal_audit_event = (a) => {
      order.push((a.request as { eventType: string }).eventType);
      return { sealHash: 'x' };
    };
    core.extra.interaction_log_delete_session = () => {
      order.push('delete');
      return 2;
    };
    render(<InteractionLogModal t={t} locale="en" exporterName="" onClose={() => {}} />);
    await screen.findByText('Showing 3 most recent of ~3 total');
    // The opening seal goes out beside the first read and may answer after it.
    await waitFor(() => expect(order).toEqual(['audit.interaction_log.opened']));
    const select = document.querySelector('select[name="session"]') as HTMLSelectElement;
    expect([...select.options].map((o) => o.textContent)).toEqual(['All sessions', `${sid} (deleted)`, 'other_session_01 (deleted)']);
    fireEvent.change(select, { target: { value: sid } });
    await screen.findByText('Showing 2 most recent of ~2 total');
    expect(document.querySelector('[data-action="load-older"]')).toBeNull();

    fireEvent.click(screen.getByText('Delete session'));
    const input = screen.getByPlaceholderText('DELETE');
    fireEvent.change(input, { target: { value: 'delete' } });
    expect((input as HTMLInputElement).value).toBe('DELETE');
    fireEvent.click(screen.getByText('Delete rows'));
    await waitFor(() => expect(toastStore.get().toasts.map((x) => x.message)).toEqual(['Deleted 2 rows from the interaction log']));
    expect(order).toEqual(['audit.interaction_log.opened', 'audit.interaction_log.session_deleted', 'delete']);
    await waitFor(() => expect(select.value).toBe('__ALL__'));
  });

  // The deletion's seal goes first whatever happens; a deletion that fails is
  // followed by a record of its failure, so the chain never states it as done,
  // and one whose seal cannot be written is not asked of the core.
  it.each([
    { name: 'deleted', answer: () => 1, toast: 'Deleted 1 row from the interaction log', failed: null },
    {
      name: 'not taken as its seal could not be written',
      sealRefused: 'Failed to write audit anchor: Read-only file system',
      answer: () => 1,
      toast: 'Delete failed: \u2068The audit vault could not be written, so nothing was done: \u2068Failed to write audit anchor: Read-only file system\u2069\u2069',
      failed: null,
    },
    {
      name: 'refused by the core',
      answer: () => {
        throw Object.assign(new Error('x'), { value: 'Failed to lock interaction log: Permission denied' });
      },
      toast: 'Delete failed: \u2068Failed to lock interaction log: Permission denied\u2069',
      failed: 'Failed to lock interaction log: Permission denied',
    },
    {
      name: 'failed with an error object',
      answer: () => {
        throw Object.assign(new Error('x'), { value: { code: 'io', msg: 'disk full' } });
      },
      toast: 'Delete failed: \u2068{"code":"io","msg":"disk full"}\u2069',
      failed: '{"code":"io","msg":"disk full"}',
    },
  ])('records a deletion that is $name as it happened', async ({ answer, toast, failed, sealRefused }: { answer: () => number; toast: string; failed: string | null; sealRefused?: string }) => {
    const sid = '1765000000000_abcdef';
    const chain: Record<string, unknown>[] = [];
    core.extra.interaction_log_read_tail = () => [row(1, sid)];
    core.extra.interaction_log_read_session = () => [row(1, sid)];
    core.extra.seal_audit_event = (a) => {
      const request = a.request as Record<string, unknown>;
      chain.push(request);
      if (sealRefused !== undefined && request.eventType === 'audit.interaction_log.session_deleted') {
        throw Object.assign(new Error('x'), { value: sealRefused });
      }
      return { sealHash: `seal${chain.length}` };
    };
    core.extra.interaction_log_delete_session = () => {
      chain.push({ eventType: 'deletion asked' });
      return answer();
    };
    render(<InteractionLogModal t={t} locale="en" exporterName="" onClose={() => {}} />);
    await screen.findByText('Showing 1 most recent of ~1 total');
    await waitFor(() => expect(chain).toHaveLength(1));
    fireEvent.change(document.querySelector('select[name="session"]') as HTMLSelectElement, { target: { value: sid } });
    // The session is read anew; its delete button waits for the read.
    const remove = await waitFor(() => {
      const b = screen.getByText('Delete session').closest('button') as HTMLButtonElement;
      expect(b.disabled).toBe(false);
      return b;
    });
    fireEvent.click(remove);
    fireEvent.change(screen.getByPlaceholderText('DELETE'), { target: { value: 'DELETE' } });
    fireEvent.click(screen.getByText('Delete rows'));
    await waitFor(() => expect(toastStore.get().toasts.map((x) => x.message)).toEqual([toast]));
    const types = ['audit.interaction_log.opened', 'audit.interaction_log.session_deleted', 'deletion asked'];
    if (sealRefused !== undefined) {
      expect(chain.map((r) => r.eventType)).toEqual(types.slice(0, 2));
      return;
    }
    if (failed === null) {
      expect(chain.map((r) => r.eventType)).toEqual(types);
      return;
    }
    expect(chain.map((r) => r.eventType)).toEqual([...types, 'audit.interaction_log.session_deleted.failed']);
    expect(chain[3]).toEqual({
      eventType: 'audit.interaction_log.session_deleted.failed',
      payload: { session_id: sid, row_count: 1, followsSeal: 'seal2', reason: failed },
      riskTier: 'medium',
      approved: false,
    });
  });
});

// Both viewers offer the vault folder. Without a file manager's opener the
// viewer says why in words and shows where the folder is, to be read and
// copied; an opened folder leaves nothing behind.
describe.each([
  ['audit vault', (onClose: () => void) => <AuditVaultModal t={t} locale="en" onClose={onClose} />],
  ['interaction log', (onClose: () => void) => <InteractionLogModal t={t} locale="en" exporterName="" onClose={onClose} />],
])('the %s viewer\'s Open Folder', (_name, viewer) => {
  const VAULT = '/home/ada/.local/share/zv/vault';
  beforeEach(() => {
    core.extra.audit_vault_read_tail = () => [];
    core.extra.interaction_log_read_tail = () => [];
    core.extra.vault_folder_path = () => VAULT;
  });

  it('shows the folder and why it did not open, and copies its path', async () => {
    core.extra.reveal_audit_vault_dir = () => {
      throw new Error('Failed to open file manager: No such file or directory (os error 2)');
    };
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    render(viewer(() => {}));
    fireEvent.click(await screen.findByRole('button', { name: 'Open Folder' }));
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toContain('Could not open the vault folder — no file manager opener (xdg-open) is installed');
    expect(alert.querySelector('code')!.textContent).toBe(VAULT);
    expect(alert.textContent).not.toContain('os error');
    fireEvent.click(screen.getByRole('button', { name: 'Copy path' }));
    await screen.findByRole('button', { name: 'Copied' });
    expect(writeText).toHaveBeenCalledWith(VAULT);
  });

  it('says nothing once the folder opened', async () => {
    core.extra.reveal_audit_vault_dir = () => null;
    render(viewer(() => {}));
    fireEvent.click(await screen.findByRole('button', { name: 'Open Folder' }));
    await waitFor(() => expect(core.calls.some((c) => c.name === 'reveal_audit_vault_dir')).toBe(true));
    expect(screen.queryByRole('alert')).toBeNull();
    expect(toastStore.get().toasts).toEqual([]);
  });
});
