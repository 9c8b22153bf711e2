import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { makeT } from '../i18n/translate';
import { tables } from '../i18n/tables';
import { APP_VERSION } from '../lib/version';
import { defaultState } from '../stores/appState';
import { FakeCore } from '../test/fakeCore';
import { WithShellKeys } from '../test/shellKeys';
import { findReleaseNote } from './releaseNotes';
import { classifyUpdateError, downloadPercent, UPDATE_ENDPOINT, updateFlow, updateStore } from './updater';
import { railVersions, VersionHistoryPanel } from './VersionHistoryPanel';

let core: FakeCore;
const t = makeT(tables, 'en');
const found = { rid: 7, currentVersion: '1.1.0', version: '1.2.0', date: '2026-07-01', body: 'FIXES\n- Faster.\n' };
const enabled = () => {
  const s = defaultState();
  return { ...s, preferences: { ...s.preferences, updateCheckEnabled: true } };
};
const save = vi.fn(async (s: unknown) => s);

beforeEach(() => {
  core = new FakeCore().install();
  save.mockClear();
});
afterEach(() => {
  cleanup();
  updateStore.reset();
  delete window.__ipc;
});

describe('update errors', () => {
  it.each([
    ['signature verification failed: the data does not match its signature', 'signature_failed'],
    ['could not verify: timeout', 'signature_failed'],
    ['network error while fetching the update: Could not resolve host', 'network_failed'],
    ['Connection refused', 'network_failed'],
    ['no_update_available', 'no_update_available'],
    ['disk full', 'unknown'],
  ])('%s is %s', (message, code) => {
    expect(classifyUpdateError(message)).toEqual({ code, message });
  });
});

it('uses the endpoint of the application configuration', () => {
  const files = import.meta.glob<{ plugins: { updater: { endpoints: string[] } } }>('../../../config/app.json', {
    eager: true,
    import: 'default',
  });
  const config = Object.values(files)[0];
  expect(config.plugins.updater.endpoints).toEqual([UPDATE_ENDPOINT]);
});

it('finds release notes by version', () => {
  expect(findReleaseNote('1.0.2')).toBeNull();
  expect(findReleaseNote('1.0.1')?.pubDate).toBe('2026-05-26');
  expect(railVersions('1.10.0')).toEqual(['1.10.0', '1.1.0', '1.0.1', '1.0.0']);
  expect(downloadPercent(50, null)).toBe(0);
  expect(downloadPercent(1, 3)).toBe(33);
});

describe('update flow', () => {
  it('makes no request and no seal while the setting is off and the check not forced', async () => {
    expect(await updateFlow.check(defaultState(), false, save)).toBeNull();
    expect(core.calls).toEqual([]);
    expect(updateStore.get().phase).toBe('idle');
  });

  it('checks, downloads with progress, installs and restarts, sealing each step', async () => {
    core.extra['plugin:updater|check'] = () => found;
    core.extra['plugin:updater|download'] = () => {
      core.emit('updater://download-progress', { rid: 7, event: 'Started', data: { contentLength: null } });
      core.emit('updater://download-progress', { rid: 7, event: 'Progress', data: { chunkLength: 10 } });
      expect(updateStore.get()).toMatchObject({ phase: 'downloading', received: 10, total: null });
      return null;
    };
    core.extra['plugin:updater|install'] = () => null;
    core.extra['plugin:process|restart'] = () => null;
    const state = enabled();
    await updateFlow.check(state, false, save);
    expect(updateStore.get()).toMatchObject({ phase: 'available', info: { version: '1.2.0', pubDate: '2026-07-01' } });
    expect(save.mock.calls[0][0]).toMatchObject({ preferences: { pendingUpdateVersion: '1.2.0' } });
    expect(await updateFlow.download()).toBe(true);
    expect(updateStore.get().phase).toBe('ready');
    expect(await updateFlow.install('1.1.0', state, save)).toBe(true);
    expect(save.mock.calls[1][0]).toMatchObject({ preferences: { pendingUpdateVersion: null } });
    expect(core.calls.map((c) => c.name).filter((n) => n.startsWith('plugin:'))).toEqual([
      'plugin:updater|check',
      'plugin:updater|check',
      'plugin:updater|download',
      'plugin:updater|install',
      'plugin:process|restart',
    ]);
    await waitFor(() =>
      expect(core.sealTypes()).toEqual([
        'audit.app.update_check_started',
        'audit.app.update_available',
        'audit.app.update_install_confirmed',
        'audit.app.update_installed',
      ]),
    );
    expect(core.seals.every((s) => /^[0-9a-f]{64}$/.test(s.payloadHash!) && s.riskTier === undefined)).toBe(true);
  });

  it('installs nothing when the confirmation cannot be sealed, and says why', async () => {
    core.extra['plugin:updater|check'] = () => found;
    core.extra['plugin:updater|download'] = () => null;
    core.extra['plugin:updater|install'] = () => null;
    const state = enabled();
    await updateFlow.check(state, false, save);
    expect(await updateFlow.download()).toBe(true);
    core.extra.seal_audit_event = () => {
      throw Object.assign(new Error('x'), { value: 'Failed to open audit chain: Read-only file system' });
    };
    expect(await updateFlow.install('1.1.0', state, save)).toBe(false);
    const asked = core.calls.map((c) => c.name);
    expect(asked).not.toContain('plugin:updater|install');
    expect(asked).not.toContain('plugin:process|restart');
    expect(save).toHaveBeenCalledTimes(1);
    expect(updateStore.get()).toEqual({ phase: 'error', code: 'audit_seal_failed', message: 'Failed to open audit chain: Read-only file system' });
    render(
      <WithShellKeys>
        <VersionHistoryPanel t={t} updateView updateCheckEnabled onSetUpdateCheck={vi.fn()} onCheck={vi.fn()} onDownload={vi.fn(async () => true)} onInstall={vi.fn()} onDismiss={vi.fn()} onClose={vi.fn()} />
      </WithShellKeys>,
    );
    expect(screen.getByRole('alert').textContent).toBe(
      'The audit vault could not be written, so nothing was done: \u2068Failed to open audit chain: Read-only file system\u2069',
    );
  });

  it('rejects a release that fails its signature and seals the failure', async () => {
    core.extra['plugin:updater|check'] = () => found;
    core.extra['plugin:updater|download'] = () => {
      throw Object.assign(new Error('x'), { value: 'signature verification failed: signed with a different key' });
    };
    await updateFlow.check(enabled(), true, save);
    expect(await updateFlow.download()).toBe(false);
    expect(updateStore.get()).toMatchObject({ phase: 'error', code: 'signature_failed' });
    await waitFor(() => expect(core.sealTypes()).toContain('audit.app.update_signature_failed'));
    updateFlow.dismiss();
    expect(core.sealTypes()).not.toContain('audit.app.update_declined');
  });
});

describe('version history panel', () => {
  function renderPanel(onInstall = vi.fn()) {
    const props = {
      t,
      updateView: true,
      updateCheckEnabled: false,
      onSetUpdateCheck: vi.fn(),
      onCheck: vi.fn(),
      onDownload: vi.fn(async () => true),
      onInstall,
      onDismiss: vi.fn(),
      onClose: vi.fn(),
    };
    render(
      <WithShellKeys>
        <VersionHistoryPanel {...props} />
      </WithShellKeys>,
    );
    return props;
  }

  it('opens on the version shown, where a stray Space cannot turn on update checks', () => {
    const props = renderPanel();
    const dialog = screen.getByRole('dialog', { name: 'Version History' });
    expect(document.activeElement).toBe(dialog.querySelector(`[data-version="${APP_VERSION}"]`));
    fireEvent.keyDown(document.activeElement!, { key: ' ' });
    fireEvent.click(document.activeElement!);
    expect(props.onSetUpdateCheck).not.toHaveBeenCalled();
  });

  it('asks for the exact word UPDATE before installing', () => {
    const info = { version: '1.2.0', notes: 'FIXES\n- Faster.\n', pubDate: '2026-07-01' };
    updateStore.set({ phase: 'ready', info, update: { rid: 7, info } });
    const props = renderPanel();
    const dialog = screen.getByRole('dialog', { name: 'Version History' });
    expect(within(dialog).getByText('Ed25519 verified')).toBeTruthy();
    expect(dialog.querySelector('[data-version="1.2.0"]')?.textContent).toBe('1.2.0New');
    expect(dialog.querySelector('[data-version="1.1.0"]')?.textContent).toBe('1.1.0Current');
    fireEvent.click(dialog.querySelector('[data-action="restart"]')!);
    const confirm = screen.getByRole('dialog', { name: 'Confirm Update' });
    const field = confirm.querySelector('input') as HTMLInputElement;
    const submit = within(confirm).getByRole('button', { name: 'Install Now' }) as HTMLButtonElement;
    fireEvent.change(field, { target: { value: 'update' } });
    expect(submit.disabled).toBe(true);
    fireEvent.change(field, { target: { value: '  UPDATE ' } });
    expect(submit.disabled).toBe(false);
    fireEvent.click(submit);
    expect(props.onInstall).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('dialog', { name: 'Confirm Update' })).toBeNull();
  });

  it('shows the error of the phase and the downloading percentage', () => {
    updateStore.set({ phase: 'error', code: 'network_failed', message: 'network error' });
    const props = renderPanel();
    expect(screen.getByRole('alert').textContent).toBe(t('versionHistory.errors.network_failed'));
    fireEvent.click(screen.getByRole('button', { name: 'Check for updates' }));
    expect(props.onCheck).toHaveBeenCalledWith(true);
    const info = { version: '1.2.0', notes: null, pubDate: null };
    act(() => updateStore.set({ phase: 'downloading', info, received: 5, total: null }));
    expect(screen.getByText('Downloading… 0%')).toBeTruthy();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(props.onClose).toHaveBeenCalled();
  });
});
