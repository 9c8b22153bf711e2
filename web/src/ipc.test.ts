import { afterEach, describe, expect, it } from 'vitest';
import { invoke, listen } from './ipc';

afterEach(() => {
  delete window.__ipc;
});

describe('invoke', () => {
  it('rejects when the bridge is missing', async () => {
    await expect(invoke('get_shell_status')).rejects.toThrow('IPC bridge is not available');
  });

  it('passes name and arguments to the bridge', async () => {
    const calls: unknown[] = [];
    window.__ipc = { invoke: async (n, a) => (calls.push([n, a]), 'ok'), on: () => () => {}, ready: () => {} };
    await expect(invoke('open_url_in_browser', { url: 'https://x' })).resolves.toBe('ok');
    await invoke('get_shell_status');
    expect(calls).toEqual([
      ['open_url_in_browser', { url: 'https://x' }],
      ['get_shell_status', {}],
    ]);
  });

  it.each([
    ['a raw string value', Object.assign(new Error('session_not_found'), { value: 'session_not_found' }), 'session_not_found'],
    ['a raw record value', Object.assign(new Error('x'), { value: { code: 'pull_failed', msg: 'no' } }), { code: 'pull_failed', msg: 'no' }],
    ['an error without value', new Error('Command nope not found'), 'Command nope not found'],
    ['a bare value', { code: 'x' }, { code: 'x' }],
  ])('rejects with the core error value for %s', async (_n, thrown, expected) => {
    window.__ipc = { invoke: async () => Promise.reject(thrown), on: () => () => {}, ready: () => {} };
    await expect(invoke('anything')).rejects.toEqual(expected);
  });
});

it('listen hands the payload under `payload` and unlistens', async () => {
  let fn: ((p: unknown) => void) | null = null;
  window.__ipc = {
    invoke: async () => null,
    on: (_n, f) => ((fn = f), () => (fn = null)),
    ready: () => {},
  };
  const got: unknown[] = [];
  const off = await listen<{ stage: string }>('zarn://shutdown-stage', (e) => got.push(e.payload));
  fn!({ stage: '0-ollama-unload' });
  off();
  expect(got).toEqual([{ stage: '0-ollama-unload' }]);
  expect(fn).toBeNull();
});
