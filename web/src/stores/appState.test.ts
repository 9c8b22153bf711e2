import { describe, expect, it } from 'vitest';
import {
  appearanceFromPreferences,
  appearanceToPreferences,
  consentPending,
  defaultState,
  normalizeAppState,
  type ShellPreferences,
} from './appState';

const withPrefs = (p: Record<string, unknown>) => normalizeAppState({ preferences: p }).preferences;

describe('normalizeAppState', () => {
  it('builds the complete default state from nothing', () => {
    for (const input of [null, undefined, '', 42, [], {}]) {
      const s = normalizeAppState(input);
      expect(s).toEqual(defaultState());
      expect(s.preferences.lockoutTimeout).toBe(5);
      expect(s.profile.profileId).toBe('local-signed-out');
    }
  });

  it('keeps the default key order of the preferences', () => {
    const keys = Object.keys(normalizeAppState({ preferences: { windowX: 3, locale: 'de' } }).preferences);
    expect(keys).toEqual(Object.keys(defaultState().preferences));
  });

  it.each<[string, Record<string, unknown>, Partial<ShellPreferences>]>([
    ['lockout above the cap', { lockoutTimeout: 5000 }, { lockoutTimeout: 1440 }],
    ['lockout not a number', { lockoutTimeout: 'abc' }, { lockoutTimeout: 0 }],
    ['lockout negative', { lockoutTimeout: -3 }, { lockoutTimeout: 0 }],
    ['lockout fractional', { lockoutTimeout: 2.5 }, { lockoutTimeout: 2 }],
    ['text scale above', { textScale: 200 }, { textScale: 150 }],
    ['text scale below', { textScale: 10 }, { textScale: 80 }],
    ['text scale zero', { textScale: 0 }, { textScale: 100 }],
    ['text scale NaN', { textScale: Number.NaN }, { textScale: 100 }],
    ['unsupported locale', { locale: 'xx' }, { locale: 'en' }],
    ['inactive locale kept', { locale: 'fil' }, { locale: 'fil' }],
    ['chat mode remote', { chatMode: 'remote' }, { chatMode: 'local' }],
    ['chat mode web', { chatMode: 'web' }, { chatMode: 'web' }],
    ['keep-alive -1', { localModelSyncKeepAlive: '-1' }, { localModelSyncKeepAlive: null }],
    ['keep-alive session', { localModelSyncKeepAlive: 'session' }, { localModelSyncKeepAlive: 'session' }],
    ['empty ids', { selectedLocalModel: '', activeSessionId: '' }, { selectedLocalModel: null, activeSessionId: null }],
    ['truthy not true', { updateCheckEnabled: 'yes', inspectorOpen: 1 }, { updateCheckEnabled: false, inspectorOpen: false }],
    ['falsy not false', { sidebarOpen: 0, telemetryHudEnabled: null }, { sidebarOpen: true, telemetryHudEnabled: true }],
    ['sidebar false', { sidebarOpen: false }, { sidebarOpen: false }],
    ['inference mode', { defaultInferenceMode: 'other' }, { defaultInferenceMode: 'lens' }],
    ['route destination', { defaultRouteDestination: '' }, { defaultRouteDestination: 'local' }],
    ['geometry', { windowWidth: 0, windowHeight: -1, windowX: -20, windowY: 'a' }, { windowWidth: null, windowHeight: null, windowX: -20, windowY: null }],
    ['persona paths', { customPersonaPaths: ['a', '', 3] }, { customPersonaPaths: ['a'] }],
    ['pending update', { pendingUpdateVersion: 2 }, { pendingUpdateVersion: null }],
  ])('%s', (_name, input, expected) => {
    expect(withPrefs(input)).toMatchObject(expected);
  });

  it.each([
    [['country:NO', '', 'global', 'country:NO'], ['country:NO', 'global']],
    [['country:NO'], ['global', 'country:NO']],
    [undefined, ['global']],
    ['global', ['global']],
  ])('cleans active layers %j', (layers, expected) => {
    expect(withPrefs({ privacyFilter: { activeLayers: layers } }).privacyFilter.activeLayers).toEqual(expected);
  });

  it('overlays telemetry flags and the privacy filter record on their defaults', () => {
    const p = withPrefs({ telemetryVisibility: { cpu: false }, privacyFilter: { scrubberModel: 'PII_OFF' } });
    expect(p.telemetryVisibility).toEqual({ cpu: false, memory: true, disk: true, temperature: true });
    expect(p.privacyFilter.scrubberModel).toBe('PII_OFF');
    expect(p.privacyFilter.injectionGuardModel).toBe('INJECTION_GUARD_OFF');
  });

  it('forces the versions and overlays the profile', () => {
    const s = normalizeAppState({ schemaVersion: 7, aiConsentVersion: '0.9', profile: { displayName: 'Ada' } });
    expect(s.schemaVersion).toBe(1);
    expect(s.aiConsentVersion).toBe('1.0');
    expect(s.profile).toMatchObject({ displayName: 'Ada', profileId: 'local-signed-out', hasLocalCredential: false });
  });
});

describe('consentPending', () => {
  it.each([
    [null, true],
    [{ version: '0.9' }, true],
    [{ version: '1.0' }, false],
  ])('consent %j → %s', (consent, pending) => {
    expect(consentPending(normalizeAppState({ consent }))).toBe(pending);
  });
});

it('maps appearance to preferences and back', () => {
  const p = withPrefs({ themeMode: 'obsidian', fontSize: 'xl', lockoutTimeout: 30, idleLockScreen: false });
  const a = appearanceFromPreferences(p);
  expect(a).toMatchObject({ mode: 'obsidian', fontSize: 'xl', lockoutTimeout: 30, idleLockScreen: false });
  expect({ ...p, ...appearanceToPreferences(a) }).toEqual(p);
});
