import { describe, expect, it } from 'vitest';
import { invoke } from './ipc';

describe('invoke', () => {
  it('rejects when the bridge is missing', async () => {
    await expect(invoke('get_shell_status')).rejects.toThrow('IPC bridge is not available');
  });
  it('passes name and arguments to the bridge', async () => {
    const calls: unknown[] = [];
    window.__ipc = { invoke: async (n, a) => (calls.push([n, a]), 'ok'), on: () => () => {}, ready: () => {} };
    await expect(invoke('open_url_in_browser', { url: 'https://x' })).resolves.toBe('ok');
    expect(calls).toEqual([['open_url_in_browser', { url: 'https://x' }]]);
    delete window.__ipc;
  });
});
