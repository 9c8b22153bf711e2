import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { makeT } from '../i18n/translate';
import { tables } from '../i18n/tables';
import { BUILTIN_SCRUBBER, defaultPrivacyFilter, normalizeAppState } from '../stores/appState';
import {
  hydratePrivacyFilter,
  isConfirmBypassActive,
  isPiiOffActive,
  ONE_DAY_MS,
  openConfirmBypassWindow,
  openPiiOffWindow,
  privacyStore,
  settleStoredWindows,
} from '../stores/privacyStore';
import { FakeCore } from '../test/fakeCore';
import { PrivacyFilterPanel } from './PrivacyFilterPanel';
import { downloadFinished, durationText, newPatternId, regexHash, selectedScrubberCard } from './regions';

const t = makeT(tables, 'en');

describe('scrubber card and durations', () => {
  it.each([
    [{}, 'none'],
    [{ scrubberModel: `${BUILTIN_SCRUBBER}+custom@3` }, 'none'],
    [{ scrubberModel: 'gliner_multi_pii_v1' }, 'gliner'],
    [{ scrubberModel: 'microsoft_presidio' }, 'presidio'],
    [{ scrubberModel: 'PII_OFF', piiBypassEnabled: true, piiBypassExpiresAt: 5000 }, 'off'],
    [{ scrubberModel: 'gliner_multi_pii_v1', piiBypassEnabled: true, piiBypassExpiresAt: 5000 }, 'off'],
    // The off window over (or none at all), the built-in filter scrubs the next turn.
    [{ scrubberModel: 'PII_OFF', piiBypassEnabled: true, piiBypassExpiresAt: 1000 }, 'none'],
    [{ scrubberModel: 'PII_OFF' }, 'none'],
    [{ scrubberModel: 'something_else' }, null],
  ])('%j reads as %s', (patch, card) => {
    expect(selectedScrubberCard({ ...defaultPrivacyFilter, ...patch }, 1000)).toBe(card);
  });

  it('durations read in whole days, rounded up', () => {
    expect(durationText(t, 7 * ONE_DAY_MS, 0)).toBe('7 days');
    expect(durationText(t, ONE_DAY_MS - 1, 0)).toBe('1 day');
    expect(durationText(t, 10, 10)).toBe('expired');
  });

  it('only the last file at 100 % ends a hub download', () => {
    expect(downloadFinished({ percent: 100, fileIndex: 1, fileCount: 2 })).toBe(false);
    expect(downloadFinished({ percent: 100, fileIndex: 2, fileCount: 2 })).toBe(true);
    expect(downloadFinished({ percent: 99, fileIndex: 2, fileCount: 2 })).toBe(false);
    expect(downloadFinished({ percent: 100 })).toBe(true);
  });

  it('pattern ids and audit hashes', async () => {
    expect(newPatternId(36, 0.5)).toBe('pat_10_i');
    expect(await regexHash('abc')).toBe('ba7816bf8f01cfea');
  });
});

describe('privacy filter panel', () => {
  let core: FakeCore;
  let cache: Record<string, unknown>;
  beforeEach(() => {
    core = new FakeCore().install();
    privacyStore.reset();
    privacyStore.update((s) => ({ ...s, isHydrated: true }));
    cache = { gliner: false, presidio: false, deberta: false, regional: { NO: false, TH: false, AE: false, SG: false } };
    core.extra.privacy_filter_sidecar_cache_status = () => cache;
  });
  afterEach(() => {
    cleanup();
    delete window.__ipc;
  });

  it('PII off for 7 days seals bypass_enabled at high risk and shows the banner', async () => {
    render(<PrivacyFilterPanel t={t} />);
    fireEvent.click(screen.getByText('Disable scrubber…'));
    expect(screen.getByRole('radio', { name: '7 days' }).getAttribute('aria-checked')).toBe('true');
    fireEvent.click(screen.getByText('Apply'));
    await waitFor(() => expect(core.sealTypes()).toContain('audit.privacy_filter.bypass_enabled'));
    expect(core.seals.find((s) => s.eventType === 'audit.privacy_filter.bypass_enabled')?.riskTier).toBe('high');
    expect(screen.getByText('Scrubber is OFF. 7 days remaining before auto-re-enable.')).toBeTruthy();
    expect(screen.getByText('Enable confirm bypass…').closest('button')?.disabled).toBe(true);
    expect(screen.getByText('Cannot enable while PII off is active. Re-enable scrubber first.')).toBeTruthy();
    expect(document.querySelector('[data-option="off"]')?.getAttribute('aria-checked')).toBe('true');
  });

  it('the bypass note names the longest window the duration modal offers', () => {
    render(<PrivacyFilterPanel t={t} />);
    expect(screen.getByText(/a maximum of 90 days is enforced/)).toBeTruthy();
    fireEvent.click(screen.getByText('Disable scrubber…'));
    expect([...document.querySelectorAll('.privacy-reconsent-modal [role="radio"]')].map((r) => r.textContent)).toEqual(['7 days', '14 days', '30 days', '90 days']);
  });

  it('the duration modal remembers the last choice while the panel lives', () => {
    render(<PrivacyFilterPanel t={t} />);
    fireEvent.click(screen.getByText('Enable confirm bypass…'));
    fireEvent.click(screen.getByRole('radio', { name: '30 days' }));
    fireEvent.click(screen.getByText('Cancel'));
    fireEvent.click(screen.getByText('Enable confirm bypass…'));
    expect(screen.getByRole('radio', { name: '30 days' }).getAttribute('aria-checked')).toBe('true');
  });

  it('choosing GLiNER without its model opens the consent; Cancel keeps the built-in scrubber', async () => {
    render(<PrivacyFilterPanel t={t} />);
    await waitFor(() => expect(core.called('privacy_filter_sidecar_cache_status')).toBeGreaterThan(0));
    fireEvent.click(document.querySelector('[data-option="gliner"]')!);
    expect(screen.getByText('Download now').closest('button')?.disabled).toBe(true);
    fireEvent.click(screen.getByText('Cancel'));
    expect(privacyStore.get().privacyFilter.scrubberModel).toBe(BUILTIN_SCRUBBER);
  });

  it('a regional download activates its layer at once; other ids are ignored; cancel clears the badge', async () => {
    let release!: () => void;
    core.extra.ai_runtime_hf_pull_model = () =>
      new Promise((_, reject) => (release = () => reject(Object.assign(new Error('c'), { value: { code: 'cancelled' } }))));
    core.extra.ai_runtime_hf_pull_cancel = () => null;
    render(<PrivacyFilterPanel t={t} />);
    const card = document.querySelector('[data-region="NO"]')!;
    fireEvent.click(card.querySelector('.privacy-region__download')!);
    fireEvent.click(screen.getByText('Download now'));
    expect(privacyStore.get().privacyFilter.activeLayers).toEqual(['global', 'country:NO']);
    const call = core.calls.find((c) => c.name === 'ai_runtime_hf_pull_model');
    expect(call?.args.request).toMatchObject({ modelId: 'zarn_pii_ner_no_v1', hfRepoId: 'TamberlinSystems-cc/zarn-pii-ner-no-v1.0.0', estimatedSizeBytes: 483393536, licenseAccepted: true });
    await waitFor(() => expect(card.textContent).toContain('Downloading… 0%'));
    act(() => core.emit('ai_runtime:hf_pull_progress', { modelId: 'phi4_mini_instruct', percent: 80 }));
    act(() => core.emit('ai_runtime:hf_pull_progress', { modelId: 'zarn_pii_ner_no_v1', percent: 100, fileIndex: 1, fileCount: 2 }));
    act(() => core.emit('ai_runtime:hf_pull_progress', { modelId: 'zarn_pii_ner_no_v1', percent: 41.6, fileIndex: 2, fileCount: 2 }));
    expect(card.textContent).toContain('Downloading… 42%');
    const fetches = core.called('privacy_filter_sidecar_cache_status');
    fireEvent.click(screen.getByText('Cancel'));
    expect(card.textContent).toContain('Not downloaded');
    expect(core.called('ai_runtime_hf_pull_cancel')).toBe(1);
    expect(core.called('privacy_filter_sidecar_cache_status')).toBe(fetches);
    // The download's own end is the cancel: the row reads as not installed,
    // never as a failed download, and the status is read again from disk.
    release();
    await waitFor(() => expect(core.called('privacy_filter_sidecar_cache_status')).toBe(fetches + 1));
    expect(card.textContent).toContain('Not downloaded');
    expect(card.textContent).not.toContain('Download failed');
  });

  it('a failed regional download says so and offers the download again', async () => {
    core.extra.ai_runtime_hf_pull_model = () => {
      throw Object.assign(new Error('n'), { value: { code: 'network', msg: 'hub answered 500' } });
    };
    render(<PrivacyFilterPanel t={t} />);
    const card = document.querySelector('[data-region="SG"]')!;
    fireEvent.click(card.querySelector('.privacy-region__download')!);
    fireEvent.click(screen.getByText('Download now'));
    await waitFor(() => expect(card.textContent).toContain('Download failed. Try again.'));
  });

  it('an installed country switches the built-in scrubber to GLiNER; choosing it again leaves global only', async () => {
    cache = { ...cache, regional: { NO: false, TH: true, AE: false, SG: false } };
    render(<PrivacyFilterPanel t={t} />);
    const card = document.querySelector('[data-region="TH"]')!;
    await waitFor(() => expect(card.textContent).toContain('Installed'));
    fireEvent.click(card.querySelector('[data-option="country:TH"]')!);
    expect(privacyStore.get().privacyFilter.activeLayers).toEqual(['global', 'country:TH']);
    expect(privacyStore.get().privacyFilter.scrubberModel).toBe('gliner_multi_pii_v1');
    fireEvent.click(card.querySelector('[data-option="country:TH"]')!);
    expect(privacyStore.get().privacyFilter.activeLayers).toEqual(['global']);
    expect(screen.getByText('Active layers: global')).toBeTruthy();
  });

  it('custom patterns are kept: leaving the tab, a restart and the saved state all hold them', async () => {
    const add = async (name: string, source: string) => {
      fireEvent.click(screen.getByText('Add pattern'));
      fireEvent.change(screen.getByPlaceholderText('e.g. Internal employee ID'), { target: { value: name } });
      fireEvent.change(document.querySelector('.privacy-pattern-modal input[spellcheck="false"]')!, { target: { value: source } });
      await waitFor(() => expect(screen.getByText(/Audit hash/)).toBeTruthy());
      fireEvent.click(screen.getByText('Save pattern'));
      await waitFor(() => expect(screen.getByText(name)).toBeTruthy());
    };
    const first = render(<PrivacyFilterPanel t={t} />);
    await add('Staff ID', 'EMP-\\d{6}');
    await add('Project', 'Project \\w+');
    await add('Vault', 'vault-[0-9]+');
    // The seals follow the store; waited for here, none can land in the next case's core.
    await waitFor(() => expect(core.sealTypes().filter((e) => e === 'audit.privacy_filter.custom_pattern_added')).toHaveLength(3));
    fireEvent.click(screen.getAllByRole('button', { name: 'Enabled' })[1]);
    expect(screen.getByText('2 active')).toBeTruthy();
    const kept = privacyStore.get().privacyFilter;
    expect(kept.customPatterns.map((p) => [p.name, p.regexSource, p.category, p.enabled])).toEqual([
      ['Staff ID', 'EMP-\\d{6}', 'custom_secret', true],
      ['Project', 'Project \\w+', 'custom_secret', false],
      ['Vault', 'vault-[0-9]+', 'custom_secret', true],
    ]);
    expect(kept.customPatternCount).toBe(2);

    // Another tab and back: the panel is built anew.
    first.unmount();
    render(<PrivacyFilterPanel t={t} />);
    expect(screen.getByText('2 active')).toBeTruthy();
    expect(['Staff ID', 'Project', 'Vault'].every((n) => screen.queryByText(n))).toBe(true);
    cleanup();

    // A restart: the store starts empty and is hydrated from the saved state.
    const saved = normalizeAppState({ preferences: { privacyFilter: JSON.parse(JSON.stringify(kept)) } }).preferences.privacyFilter;
    privacyStore.reset();
    await hydratePrivacyFilter(saved);
    render(<PrivacyFilterPanel t={t} />);
    expect(screen.getByText('2 active')).toBeTruthy();
    expect(privacyStore.get().privacyFilter.customPatterns).toEqual(kept.customPatterns);
  });

  it.each([
    ['not a list', 'x', []],
    ['an unknown category and a missing key are dropped', [
      { id: 'a', name: 'A', category: 'person', regexSource: 'x', regexHash: 'h', enabled: true },
      { id: 'b', name: 'B', category: 'custom_other', regexSource: 'y', enabled: true },
      { id: 'c', name: 'C', category: 'custom_other', regexSource: 'z', regexHash: 'h', enabled: false, extra: 1 },
    ], [{ id: 'c', name: 'C', category: 'custom_other', regexSource: 'z', regexHash: 'h', enabled: false }]],
  ])('stored patterns read back: %s', (_name, stored, expected) => {
    expect(normalizeAppState({ preferences: { privacyFilter: { customPatterns: stored } } }).preferences.privacyFilter.customPatterns).toEqual(expected);
  });

  it.each([
    ['too long', { reason: 'too_long', detail: '', maxChars: 1024 }, 'This pattern is longer than 1,024 characters, more than the privacy filter can run. Shorten it.'],
    [
      'not compiled by the scrubber',
      { reason: 'does_not_compile', detail: 'quantifier does not follow a repeatable item at offset 0', maxChars: 1024 },
      'The privacy filter cannot compile this pattern: \u2068quantifier does not follow a repeatable item at offset 0\u2069',
    ],
    [
      'a feature no scan can time',
      { reason: 'unsupported', detail: '(*NO_JIT) is not supported: the privacy filter runs every pattern compiled to machine code, within its time limit', maxChars: 1024 },
      'The privacy filter cannot run this pattern: \u2068(*NO_JIT) is not supported: the privacy filter runs every pattern compiled to machine code, within its time limit\u2069',
    ],
    [
      'runs away on some texts',
      { reason: 'too_slow', detail: 'backtracking limit exceeded', maxChars: 1024 },
      'On some texts this pattern takes so long that the privacy filter gives up (repeats inside repeats, such as (a+)+), and every message holding such text would fail. Rewrite it without nested repeats.',
    ],
  ])('a pattern the privacy filter cannot run is refused in the dialog, saying why: %s', async (_name, refusal, text) => {
    const asked: unknown[] = [];
    core.extra.privacy_filter_check_pattern = (a) => {
      asked.push(a.source);
      return asked.length === 1 ? { ok: false, ...refusal } : { ok: true };
    };
    render(<PrivacyFilterPanel t={t} />);
    fireEvent.click(screen.getByText('Add pattern'));
    fireEvent.change(screen.getByPlaceholderText('e.g. Internal employee ID'), { target: { value: 'Runaway' } });
    const regex = document.querySelector('.privacy-pattern-modal input[spellcheck="false"]') as HTMLInputElement;
    fireEvent.change(regex, { target: { value: '(a+)+$' } });
    await waitFor(() => expect(screen.getByText(/Audit hash/)).toBeTruthy());
    fireEvent.click(screen.getByText('Save pattern'));
    expect((await screen.findByRole('alert')).textContent).toBe(text);
    expect(asked).toEqual(['(a+)+$']);
    expect(screen.getByText('Save pattern').closest('button')?.disabled).toBe(true);
    expect(privacyStore.get().privacyFilter.customPatterns).toEqual([]);
    expect(core.sealTypes()).not.toContain('audit.privacy_filter.custom_pattern_added');

    // Rewritten, the pattern is asked about again and kept.
    fireEvent.change(regex, { target: { value: 'a+$' } });
    expect(screen.queryByRole('alert')).toBeNull();
    await waitFor(() => expect(screen.getByText(/Audit hash/)).toBeTruthy());
    fireEvent.click(screen.getByText('Save pattern'));
    await waitFor(() => expect(privacyStore.get().privacyFilter.customPatterns.map((p) => p.regexSource)).toEqual(['a+$']));
    expect(asked).toEqual(['(a+)+$', 'a+$']);
    // The seal follows the store; waited for here, it cannot land in the next case's core.
    await waitFor(() => expect(core.sealTypes()).toContain('audit.privacy_filter.custom_pattern_added'));
  });

  it('a stored pattern switched back on is tried as one being added; refused, it stays off and says why', async () => {
    const stored = { id: 'pat_1', name: 'Runaway', category: 'custom_secret' as const, regexSource: '(a+)+$', regexHash: '0123456789abcdef', enabled: false };
    privacyStore.update((s) => ({ ...s, privacyFilter: { ...s.privacyFilter, customPatterns: [stored], customPatternCount: 0 } }));
    const asked: unknown[] = [];
    core.extra.privacy_filter_check_pattern = (a) => {
      asked.push(a.source);
      return asked.length === 1 ? { ok: false, reason: 'too_slow', detail: 'backtracking limit exceeded', maxChars: 1024 } : { ok: true };
    };
    render(<PrivacyFilterPanel t={t} />);
    fireEvent.click(screen.getByRole('button', { name: 'Disabled' }));
    expect((await screen.findByRole('alert')).textContent).toContain('takes so long that the privacy filter gives up');
    expect(asked).toEqual(['(a+)+$']);
    expect(privacyStore.get().privacyFilter.customPatterns[0].enabled).toBe(false);
    expect(screen.getByText('0 active')).toBeTruthy();

    // Asked again, the filter runs it: on, and the refusal is gone.
    fireEvent.click(screen.getByRole('button', { name: 'Disabled' }));
    await waitFor(() => expect(privacyStore.get().privacyFilter.customPatterns[0].enabled).toBe(true));
    expect(asked).toEqual(['(a+)+$', '(a+)+$']);
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByText('1 active')).toBeTruthy();
    // Switching off asks nothing.
    fireEvent.click(screen.getByRole('button', { name: 'Enabled' }));
    expect(privacyStore.get().privacyFilter.customPatterns[0].enabled).toBe(false);
    expect(asked).toHaveLength(2);
  });

  it('custom patterns: an invalid pattern cannot be saved; the count follows enabled patterns', async () => {
    render(<PrivacyFilterPanel t={t} />);
    fireEvent.click(screen.getByText('Add pattern'));
    fireEvent.change(screen.getByPlaceholderText('e.g. Internal employee ID'), { target: { value: ' Staff ID ' } });
    const regex = document.querySelector('.privacy-pattern-modal input[spellcheck="false"]') as HTMLInputElement;
    fireEvent.change(regex, { target: { value: 'EMP-(' } });
    expect(screen.getByText('Invalid regular expression. Fix the syntax before saving.')).toBeTruthy();
    expect(screen.getByText('Save pattern').closest('button')?.disabled).toBe(true);
    fireEvent.change(regex, { target: { value: 'EMP-\\d{6}' } });
    await waitFor(() => expect(screen.getByText(/Audit hash/)).toBeTruthy());
    fireEvent.click(screen.getByText('Save pattern'));
    await waitFor(() => expect(screen.getByText('Staff ID')).toBeTruthy());
    expect(screen.getByText('1 active')).toBeTruthy();
    expect(privacyStore.get().privacyFilter.customPatternCount).toBe(1);
    await waitFor(() => expect(core.sealTypes()).toContain('audit.privacy_filter.custom_pattern_added'));
    fireEvent.click(screen.getByRole('button', { name: 'Enabled' }));
    expect(screen.getByText('0 active')).toBeTruthy();
    expect(privacyStore.get().privacyFilter.customPatternCount).toBe(0);
  });
});

describe('the two bypass windows exclude each other', () => {
  let core: FakeCore;
  const now = Date.now();
  const piiOff = { piiBypassEnabled: true, piiBypassExpiresAt: now + 3 * ONE_DAY_MS, piiBypassDurationDays: 7, scrubberModel: 'PII_OFF' };
  const confirmOff = { confirmBypassEnabled: true, confirmBypassExpiresAt: now + 5 * ONE_DAY_MS, confirmBypassDurationDays: 14 };
  beforeEach(() => {
    core = new FakeCore().install();
    privacyStore.reset();
    privacyStore.update((s) => ({ ...s, isHydrated: true }));
    core.extra.privacy_filter_sidecar_cache_status = () => ({ gliner: false, presidio: false, deberta: false, regional: {} });
  });
  afterEach(() => {
    cleanup();
    delete window.__ipc;
  });
  const withPrefs = (patch: object) =>
    privacyStore.update((s) => ({ ...s, privacyFilter: { ...defaultPrivacyFilter, ...patch } }));

  // Every control that opens a window, tried while the other window is active.
  it.each([
    ['the Scrubber section\'s "Scrubber off" card', confirmOff, () => document.querySelector<HTMLButtonElement>('[data-option="off"]')!, 'Cannot enable while external-send confirm bypass is active. Disable that first.'],
    ['"Disable scrubber…"', confirmOff, () => screen.getByText('Disable scrubber…').closest('button')!, 'Cannot enable while external-send confirm bypass is active. Disable that first.'],
    ['"Enable confirm bypass…"', piiOff, () => screen.getByText('Enable confirm bypass…').closest('button')!, 'Cannot enable while PII off is active. Re-enable scrubber first.'],
  ])('%s is disabled with the note', async (_name, active, control, note) => {
    withPrefs(active);
    const before = privacyStore.get().privacyFilter;
    render(<PrivacyFilterPanel t={t} />);
    const button = control();
    expect(button.disabled).toBe(true);
    expect(screen.getAllByText(note).length).toBeGreaterThan(0);
    fireEvent.click(button);
    expect(document.querySelector('.privacy-reconsent-modal')).toBeNull();
    expect(privacyStore.get().privacyFilter).toEqual(before);
  });

  it.each([
    ['PII off while confirm bypass is active', confirmOff, () => openPiiOffWindow(7, now)],
    ['confirm bypass while PII off is active', piiOff, () => openConfirmBypassWindow(7, now)],
  ])('the store refuses %s: nothing stored, nothing sealed', (_name, active, open) => {
    withPrefs(active);
    const before = privacyStore.get().privacyFilter;
    expect(open()).toBe(false);
    expect(privacyStore.get().privacyFilter).toEqual(before);
    expect(core.seals).toEqual([]);
  });

  it('a duration dialog opened before the other window started applies nothing', async () => {
    render(<PrivacyFilterPanel t={t} />);
    fireEvent.click(document.querySelector('[data-option="off"]')!);
    act(() => withPrefs(confirmOff));
    fireEvent.click(screen.getByText('Apply'));
    const p = privacyStore.get().privacyFilter;
    expect([isPiiOffActive(p), isConfirmBypassActive(p)]).toEqual([false, true]);
    expect(core.sealTypes()).not.toContain('audit.privacy_filter.bypass_enabled');
  });

  it.each([
    ['both active: the PII-off window only, the confirm bypass revoked', { ...piiOff, ...confirmOff }, [true, false], ['audit.privacy_filter.confirm_bypass_revoked']],
    ['both set, PII off elapsed: the confirm bypass stands', { ...piiOff, piiBypassExpiresAt: now - 1, ...confirmOff }, [false, true], ['audit.privacy_filter.bypass_expired']],
    ['both set, confirm bypass elapsed: PII off stands', { ...piiOff, ...confirmOff, confirmBypassExpiresAt: now - 1 }, [true, false], ['audit.privacy_filter.confirm_bypass_expired']],
    ['PII off alone', piiOff, [true, false], []],
    ['confirm bypass alone', confirmOff, [false, true], []],
  ])('an older state file with %s', (_name, stored, [pii, confirm], seals) => {
    const settled = settleStoredWindows({ ...defaultPrivacyFilter, ...stored }, now);
    expect([isPiiOffActive(settled.prefs, now), isConfirmBypassActive(settled.prefs, now)]).toEqual([pii, confirm]);
    expect(settled.seals.map(([e]) => e)).toEqual(seals);
    // The settled record is what gets saved; reading it again seals nothing.
    expect(settleStoredWindows(settled.prefs, now)).toEqual({ prefs: settled.prefs, seals: [] });
  });

  it('hydrating a file with both windows seals the revoke once and keeps PII off', async () => {
    await hydratePrivacyFilter({ ...defaultPrivacyFilter, ...piiOff, ...confirmOff }, now);
    await waitFor(() => expect(core.sealTypes()).toEqual(['audit.privacy_filter.confirm_bypass_revoked']));
    const p = privacyStore.get().privacyFilter;
    expect([isPiiOffActive(p, now), isConfirmBypassActive(p, now), p.scrubberModel]).toEqual([true, false, 'PII_OFF']);
  });
});
