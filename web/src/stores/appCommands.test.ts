import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeCore } from '../test/fakeCore';
import { defaultState, normalizeAppState } from './appState';
import {
  digestJson,
  digestText,
  loadAppState,
  runSelfHealing,
  saveAppState,
  sealAuditEvent,
  sealWithPayload,
  STATE_COPY_KEY,
  verifyLocalProfile,
  verifyVault,
} from './appCommands';

let core: FakeCore;
beforeEach(() => {
  core = new FakeCore().install();
});
afterEach(() => {
  delete window.__ipc;
  localStorage.clear();
});

describe('loadAppState', () => {
  it('normalises what the core answers', async () => {
    core.stateFile = { preferences: { locale: 'de', lockoutTimeout: 5000 }, profile: {} };
    const s = await loadAppState();
    expect(s.preferences.locale).toBe('de');
    expect(s.preferences.lockoutTimeout).toBe(1440);
  });

  it('falls back to the local copy, then to the defaults', async () => {
    core.failing.add('load_reze_zadado_state');
    expect(await loadAppState()).toEqual(defaultState());
    localStorage.setItem(STATE_COPY_KEY, '{not json');
    expect(await loadAppState()).toEqual(defaultState());
    localStorage.setItem(STATE_COPY_KEY, JSON.stringify({ preferences: { locale: 'sv' } }));
    expect((await loadAppState()).preferences.locale).toBe('sv');
  });
});

describe('saveAppState', () => {
  it('sends the normalised state and answers the stored one without touching the copy', async () => {
    const s = normalizeAppState({ preferences: { locale: 'fr' } });
    const stored = await saveAppState(s);
    expect(core.calls.at(-1)).toMatchObject({ name: 'save_reze_zadado_state', args: { state: s } });
    expect(stored.preferences.locale).toBe('fr');
    expect(localStorage.getItem(STATE_COPY_KEY)).toBeNull();
  });

  it('keeps a local copy when the core cannot save', async () => {
    core.failing.add('save_reze_zadado_state');
    const s = normalizeAppState({ preferences: { textScale: 120 } });
    expect(await saveAppState(s)).toEqual(s);
    expect(JSON.parse(localStorage.getItem(STATE_COPY_KEY)!)).toEqual(s);
  });
});

describe('swallowing wrappers', () => {
  it.each([
    ['seal_audit_event', () => sealAuditEvent({ eventType: 'x' }), null],
    ['run_self_healing', () => runSelfHealing(), null],
  ])('%s answers its fallback when the core fails', async (name, call, fallback) => {
    core.failing.add(name);
    await expect(call()).resolves.toBe(fallback);
  });

  it('reports the vault intact, broken, or not checked with the reason, never a failed check as intact', async () => {
    expect(await verifyVault()).toBe('intact');
    core.vaultClean = false;
    expect(await verifyVault()).toBe('broken');
    core.failing.add('verify_audit_vault');
    expect(await verifyVault()).toEqual({ error: 'verify_audit_vault failed' });
  });

  it('passes profile errors on as the core sent them', async () => {
    core.withProfile('correct horse');
    await expect(verifyLocalProfile('wrong')).rejects.toBe('Password/Auth ID did not match this local profile.');
    const ok = await verifyLocalProfile('correct horse');
    expect(ok.state.profile.authStatus).toBe('signed_in_placeholder');
    expect(ok.state.preferences.telemetryVisibility.cpu).toBe(true);
  });
});

describe('hash helpers', () => {
  it('hashes UTF-8 text and compact JSON', async () => {
    expect(await digestText('')).toBe('e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855');
    expect(await digestJson({})).toBe('44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a');
    expect(await digestJson({ b: 1, a: 'ü' })).toBe(await digestText('{"b":1,"a":"ü"}'));
  });

  it('seals a payload as its digest, approved, without a profile', async () => {
    await sealWithPayload('audit.session.created', {}, 'low');
    expect(core.seals).toEqual([
      {
        eventType: 'audit.session.created',
        payloadHash: '44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a',
        riskTier: 'low',
        approved: true,
      },
    ]);
  });
});
