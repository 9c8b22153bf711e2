import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { tables } from '../i18n/tables';
import { makeT } from '../i18n/translate';
import { FakeCore } from '../test/fakeCore';
import { toastStore } from '../toasts/toastStore';
import {
  addKey, answerAdditive, confirmRemoval, keyErrorMessage, openRemoval, providersView, refreshKeys, splitComposite, activateKey, validateKey,
  type KeyEntry, type ValidationStatus,
} from './keys';

type Json = Record<string, unknown>;
const t = makeT(tables, 'en');

// A key manifest behind the bridge; validation answers from a script per key.
function keysCore(probe: Record<string, [ValidationStatus, number | null]> = {}) {
  const core = new FakeCore().install();
  const entries: KeyEntry[] = [];
  const active: { profileId: string; providerId: string; keyName: string }[] = [];
  const req = (a: Json) => a.request as Json;
  core.extra.provider_key_list_status = () => ({ entries: structuredClone(entries), activeKeys: structuredClone(active) });
  core.extra.provider_key_set = (a) => {
    const r = req(a);
    if (entries.some((e) => e.providerId === r.providerId && e.keyName === r.keyName)) throw Object.assign(new Error('dup'), { value: 'duplicate_key_name: exists' });
    entries.push({ profileId: 'p', providerId: String(r.providerId), keyName: String(r.keyName), createdAtMs: 1, lastValidatedAtMs: null, lastValidationStatus: 'unknown' });
    return null;
  };
  core.extra.provider_key_validate = (a) => {
    const r = req(a);
    const e = entries.find((x) => x.providerId === r.providerId && x.keyName === r.keyName)!;
    const [status, http] = probe[e.keyName] ?? ['reachable', 200];
    e.lastValidationStatus = status;
    return { entry: e, probeStatus: http };
  };
  core.extra.provider_key_active_set = (a) => {
    const r = req(a);
    const i = active.findIndex((x) => x.providerId === r.providerId);
    if (i >= 0) active.splice(i, 1);
    if (r.keyName !== null) active.push({ profileId: 'p', providerId: String(r.providerId), keyName: String(r.keyName) });
    return null;
  };
  core.extra.provider_key_remove = (a) => {
    const r = req(a);
    const i = entries.findIndex((x) => x.providerId === r.providerId && x.keyName === r.keyName);
    entries.splice(i, 1);
    return null;
  };
  return { core, entries, active };
}

// A key's name sits between isolate marks in a toast (its direction is its
// own); the words are what is checked here.
const plain = (s: string) => s.replace(/[\u2068\u2069]/g, '');
const toasts = () => toastStore.get().toasts.map((x) => [x.variant, x.title ?? null, plain(x.message)]);

beforeEach(() => {
  providersView.reset();
  toastStore.reset();
});
afterEach(() => {
  delete window.__ipc;
});

describe('provider keys', () => {
  it('maps core error codes to their texts and anything else to unknown', () => {
    const err = (v: string) => Object.assign(new Error(v), { value: v });
    expect(keyErrorMessage(t, err('duplicate_key_name: claude/main'))).toBe('A key with that name already exists for this provider. Choose a different name.');
    expect(keyErrorMessage(t, err('secret_set_failed: dbus'))).toBe('OS credential store could not save the key: \u2068secret_set_failed: dbus\u2069');
    expect(keyErrorMessage(t, err('weird: thing'))).toBe('An unexpected error occurred: \u2068weird: thing\u2069');
    expect(splitComposite('groq::openai/gpt-oss-120b')).toEqual({ providerId: 'groq', modelId: 'openai/gpt-oss-120b' });
    expect(splitComposite('nothing')).toBeNull();
  });

  it('saves a trimmed name, never echoes the secret, and reports duplicates', async () => {
    const { core } = keysCore();
    expect(await addKey(t, 'p', 'claude', '  Work ', 'sk-ant-secret')).toBe(true);
    expect((core.calls.find((c) => c.name === 'provider_key_set')!.args.request as Json).keyName).toBe('Work');
    expect(await addKey(t, 'p', 'claude', 'Work', 'sk-ant-other')).toBe(false);
    expect(toasts()).toEqual([
      ['error', 'Could not save key', 'A key with that name already exists for this provider. Choose a different name.'],
      ['success', null, 'Saved Work for Claude.'],
    ]);
    expect(JSON.stringify(providersView.get())).not.toContain('sk-ant');
    expect(JSON.stringify(toastStore.get())).not.toContain('sk-ant');
  });

  it('validates with the status toast, "—" when no HTTP answer came', async () => {
    keysCore({ down: ['unreachable', null], off: ['unreachable', null], bad: ['auth_failed', 401] });
    for (const k of ['main', 'down', 'bad']) await addKey(t, 'p', 'claude', k, 'x');
    toastStore.reset();
    for (const k of ['main', 'down', 'bad']) await validateKey(t, 'p', 'claude', k);
    expect(toasts().reverse()).toEqual([
      ['success', null, 'main reached Claude successfully (HTTP 200).'],
      ['warn', null, 'Could not reach Claude for down (HTTP —). Check your network.'],
      ['error', null, 'Provider Claude rejected bad (HTTP 401 — auth failed).'],
    ]);
    // So too when a key is checked on its way to being the active one.
    await addKey(t, 'p', 'claude', 'off', 'x');
    toastStore.reset();
    await activateKey(t, 'p', 'claude', 'off');
    expect(toasts()).toEqual([['warn', null, 'Could not reach Claude for off (HTTP —). Check your network.']]);
  });

  it('activates after an automatic validation, blocks failed keys, and asks before adding a second chat provider', async () => {
    const { active } = keysCore({ bad: ['auth_failed', 401] });
    await addKey(t, 'p', 'claude', 'main', 'x');
    await addKey(t, 'p', 'kimi', 'bad', 'x');
    await addKey(t, 'p', 'kimi', 'good', 'x');
    await addKey(t, 'p', 'brave_search', 's', 'x');
    toastStore.reset();
    await activateKey(t, 'p', 'claude', 'main');
    expect(active.map((a) => a.providerId)).toEqual(['claude']);
    expect(toasts()).toEqual([['success', null, 'Validated and set main as active for Claude.']]);

    // Search keys never ask; a second chat provider does.
    await activateKey(t, 'p', 'brave_search', 's');
    expect(providersView.get().additive).toBeNull();
    await activateKey(t, 'p', 'kimi', 'bad');
    expect(providersView.get().additive).toEqual({ providerId: 'kimi', keyName: 'bad', existing: 2 });
    toastStore.reset();
    await answerAdditive(t, 'p', true);
    expect(toasts()).toEqual([['error', null, 'Provider Kimi rejected bad (HTTP 401 — auth failed).']]);
    await refreshKeys('p');
    await activateKey(t, 'p', 'kimi', 'bad', true);
    expect(toasts()[0]).toEqual(['warn', null, 'Re-validate bad before setting it as your active key.']);
    await activateKey(t, 'p', 'kimi', 'good');
    await answerAdditive(t, 'p', false);
    expect(active.map((a) => a.providerId)).toEqual(['claude', 'brave_search']);
  });

  it('removes a confirmed key and closes the removal', async () => {
    const { entries } = keysCore();
    await addKey(t, 'p', 'claude', 'main', 'x');
    openRemoval('claude', 'main');
    await confirmRemoval(t, 'p');
    expect(entries).toEqual([]);
    expect(providersView.get().removal).toBeNull();
    expect(plain(toastStore.get().toasts[0]!.message)).toBe('Removed key main.');
  });
});
