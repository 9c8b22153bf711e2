import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { App } from '../App';
import { runtimeStore } from '../runtime/aiRuntime';
import { corpusStore } from '../stores/corpusStore';
import { personaStore } from '../stores/personaStore';
import { privacyStore } from '../stores/privacyStore';
import { sessionStore } from '../stores/sessionStore';
import { FakeCore } from '../test/fakeCore';
import { openShell, untilFrameOpen } from '../test/openShell';
import { toastStore } from '../toasts/toastStore';
import { bootLoaded, startBoot } from './boot';
import { loadLocales } from '../i18n/localeTables';
import { FALLBACK_LOCALE } from '../i18n/locales';
import { LOCALE_STORAGE_KEY } from '../i18n/translate';

let core: FakeCore;

beforeEach(() => {
  core = new FakeCore().install();
  vi.spyOn(console, 'info').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
  for (const s of [runtimeStore, corpusStore, personaStore, privacyStore, sessionStore, toastStore]) s.reset();
  delete window.__ipc;
  delete document.body.dataset.ready;
  localStorage.clear();
});

const lastSaved = () => core.saves.at(-1) as { preferences: Record<string, unknown>; consent: Record<string, unknown> | null; profile: Record<string, unknown> };

async function acceptConsent() {
  const dialog = await screen.findByRole('dialog', { name: 'AI Usage Agreement' });
  const accept = within(dialog).getByRole('button', { name: 'Read all sections to continue' });
  expect((accept as HTMLButtonElement).disabled).toBe(true);
  expect(within(dialog).getByText('1 / 5 sections read')).toBeTruthy();
  for (let i = 0; i < 4; i++) fireEvent.click(dialog.querySelector('.consent-next')!);
  expect(dialog.querySelector('.consent-next')).toBeNull();
  const boxes = within(dialog).getAllByRole('checkbox');
  expect(boxes).toHaveLength(5);
  for (const box of boxes) fireEvent.click(box);
  fireEvent.click(within(dialog).getByRole('button', { name: 'Accept AI usage agreement' }));
}

describe('first run', () => {
  it('leads from the language picker through profile and consent into the shell', async () => {
    render(<App />);
    await waitFor(() => expect(document.body.dataset.ready).toBe('1'));
    expect(core.readyCalls).toBe(1);

    const picker = await screen.findByRole('dialog', { name: 'Choose your language' });
    fireEvent.change(within(picker).getByRole('searchbox'), { target: { value: 'svenska' } });
    fireEvent.click(within(picker).getByRole('option', { name: 'Svenska' }));
    const swedish = await screen.findByRole('dialog', { name: 'Välj ditt språk' });
    // Back to English, which the rest of the journey reads.
    fireEvent.change(within(swedish).getByRole('searchbox'), { target: { value: '' } });
    fireEvent.click(within(swedish).getByRole('option', { name: 'English' }));
    fireEvent.click(await screen.findByRole('button', { name: 'Continue' }));

    const profile = await screen.findByRole('dialog', { name: 'Create Local Profile' });
    fireEvent.change(profile.querySelector('input[name="displayName"]')!, { target: { value: ' A ' } });
    fireEvent.change(profile.querySelector('input[name="password"]')!, { target: { value: 'correct horse' } });
    fireEvent.submit(profile);
    expect(within(profile).getByRole('alert').textContent).toBe('Display name needs at least 2 characters.');
    expect(core.called('create_local_profile')).toBe(0);
    fireEvent.change(profile.querySelector('input[name="displayName"]')!, { target: { value: ' Ada ' } });
    expect(within(profile).queryByRole('alert')).toBeNull();
    fireEvent.submit(profile);

    await acceptConsent();
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(core.calls.find((c) => c.name === 'create_local_profile')?.args).toEqual({
      request: { displayName: 'Ada', password: 'correct horse' },
    });
    expect(core.sealTypes()).toEqual(['audit.profile.created', 'audit.consent.accepted']);
    const consentSeal = core.seals[1];
    expect(consentSeal).toMatchObject({ riskTier: 'medium', approved: true, profileId: 'local-00000000-0000-4000-8000-000000000001' });
    expect(JSON.parse(consentSeal.payloadHash!)).toEqual({
      version: '1.0',
      checkboxes: { aiDisclosure: true, localProcessing: true, externalApiRedaction: true, executionRisks: true, rightsAcknowledged: true },
    });

    await waitFor(() => expect(lastSaved().consent).not.toBeNull());
    const saved = lastSaved();
    expect(saved.preferences).toMatchObject({ locale: 'en', firstRunLanguageChosen: true });
    expect(saved.preferences.telemetryVisibility).toBeUndefined();
    expect(saved.consent).toMatchObject({ version: '1.0', appVersion: '0.1.0', locale: 'en', userId: 'local-00000000-0000-4000-8000-000000000001' });
    expect(saved.profile).toMatchObject({ displayName: 'Ada', authStatus: 'signed_out', hasLocalCredential: true });

    // The frame: exactly the six menus, the probes after the profile exists.
    await untilFrameOpen(core);
    const menus = screen.getAllByRole('button', { expanded: false }).filter((b) => b.classList.contains('menu-trigger'));
    expect(menus.map((m) => m.textContent)).toEqual(['File', 'View', 'AI', 'Tools', 'Window', 'Help']);
    await waitFor(() => expect(core.called('detect_local_ai_runtime')).toBe(1));
    expect(screen.getByText('Hello, Ada!')).toBeTruthy();
  });

  it('shows the core refusal as the translated failure text', async () => {
    core.extra.create_local_profile = () => {
      throw Object.assign(new Error('Failed to write local credential hash: denied'), {
        value: 'Failed to write local credential hash: denied',
      });
    };
    core.stateFile = { ...(await import('../test/fakeCore')).coreDefaultState() };
    (core.stateFile.preferences as Record<string, unknown>).firstRunLanguageChosen = true;
    render(<App />);
    const profile = await screen.findByRole('dialog', { name: 'Create Local Profile' });
    fireEvent.change(profile.querySelector('input[name="displayName"]')!, { target: { value: 'Ada' } });
    fireEvent.change(profile.querySelector('input[name="password"]')!, { target: { value: '        ' } });
    fireEvent.submit(profile);
    expect((await within(profile).findByRole('alert')).textContent).toBe('Could not create the local profile.');
    expect((profile.querySelector('input[name="displayName"]') as HTMLInputElement).value).toBe('Ada');
  });
});

describe('a later start', () => {
  it('begins locked, refuses a wrong password and unlocks with the right one', async () => {
    core.withProfile('correct horse');
    render(<App />);
    const input = (await screen.findByLabelText('Password / Auth ID')) as HTMLInputElement;
    expect(screen.getByText('Zarn Vantor Locked')).toBeTruthy();
    expect(screen.getByText(/Workflow content is hidden for Ada\./)).toBeTruthy();
    expect(core.called('detect_local_ai_runtime')).toBe(0);

    fireEvent.change(input, { target: { value: 'wrong password' } });
    fireEvent.submit(input.form!);
    expect((await screen.findByRole('alert')).textContent).toBe('Could not unlock this local profile.');
    expect(input.value).toBe('wrong password');

    fireEvent.change(input, { target: { value: 'correct horse' } });
    fireEvent.submit(input.form!);
    await waitFor(() => expect(screen.queryByText('Zarn Vantor Locked')).toBeNull());
    expect(core.sealTypes()).toEqual(['audit.auth.login_failed', 'audit.auth.login_success', 'audit.session.unlocked']);
    expect(core.seals[2]).toMatchObject({ profileId: 'local-00000000-0000-4000-8000-000000000002', riskTier: 'medium', approved: true });
    expect(screen.queryByRole('dialog')).toBeNull();
    await waitFor(() => expect(core.called('detect_local_ai_runtime')).toBe(1));
    await waitFor(() => expect(lastSaved().profile.authStatus).toBe('signed_in_placeholder'));
  });

  it('draws the lock screen alone and builds the frame only once the password is accepted', async () => {
    core.withProfile('correct horse');
    // What the page holds after each batch of changes to it.
    const batches: string[] = [];
    const observer = new MutationObserver(() => {
      const lock = document.querySelector('.lock-screen') !== null;
      const frame = document.querySelector('.menu-bar') !== null;
      batches.push([lock && 'lock', frame && 'frame'].filter(Boolean).join('+'));
    });
    observer.observe(document.body, { childList: true, subtree: true });
    render(<App />);
    const input = await screen.findByLabelText('Password / Auth ID');
    // Nothing the lock screen hides is asked for or built behind it.
    await waitFor(() => expect(document.body.dataset.ready).toBe('1'));
    for (const c of ['sessions_init_dir', 'personas_list', 'detect_local_ai_runtime']) expect(core.called(c)).toBe(0);
    fireEvent.change(input, { target: { value: 'correct horse' } });
    fireEvent.submit((input as HTMLInputElement).form!);
    await untilFrameOpen(core);
    observer.disconnect();
    expect(batches.some((b) => b === 'lock+frame')).toBe(false);
    expect(batches.find((b) => b !== '')).toBe('lock');
    expect(batches.at(-1)).toBe('frame');
    expect(core.called('sessions_init_dir')).toBe(1);
  });

  it('takes the state asked for as the page starts, once: a later start asks again', async () => {
    core.withProfile('correct horse');
    startBoot();
    // Asked for before anything is drawn, the repair first as before.
    expect(core.calls.map((c) => c.name)).toEqual(['run_self_healing', 'load_reze_zadado_state']);
    render(<App />);
    await screen.findByLabelText('Password / Auth ID');
    expect(core.called('load_reze_zadado_state')).toBe(1);
    expect(core.called('run_self_healing')).toBe(1);

    cleanup();
    core.withProfile('correct horse', { displayName: 'Grace' });
    render(<App />);
    await screen.findByText(/Workflow content is hidden for Grace\./);
    expect(core.called('load_reze_zadado_state')).toBe(2);
    expect(core.called('run_self_healing')).toBe(2);
  });

  it('draws the lock screen in its first render, in the stored language, when the state is in before drawing', async () => {
    // Values the stores hold once the frame is built: saved as stored until then.
    const held = { customPersonaPaths: ['/home/ada/personas/tutor.json'], activeSessionId: 'session-20260101-000000-abcd' };
    core.withProfile('correct horse', { preferences: { locale: 'de', ...held } });
    const first = await bootLoaded();
    expect(first).toMatchObject({ locale: 'de', locked: true });
    await loadLocales([first.locale, FALLBACK_LOCALE]);
    render(<App locale={first.locale} />);
    // Nothing waited for: the first render is the lock screen, its field focused.
    const input = screen.getByLabelText('Passwort / Auth-ID');
    expect(document.activeElement).toBe(input);
    expect(screen.getByText('Zarn Vantor gesperrt')).toBeTruthy();
    // The state was asked for once, and the shell saves the state it drew
    // from; the stores take the stored values once the frame is built.
    await waitFor(() => expect(core.saves.length).toBeGreaterThan(0));
    expect(core.called('load_reze_zadado_state')).toBe(1);
    expect(core.called('sessions_init_dir')).toBe(0);
    expect(lastSaved().preferences).toMatchObject({ locale: 'de', firstRunLanguageChosen: true, ...held });
    expect(localStorage.getItem(LOCALE_STORAGE_KEY)).toBe('de');

    fireEvent.change(input, { target: { value: 'correct horse' } });
    fireEvent.submit((input as HTMLInputElement).form!);
    await untilFrameOpen(core);
    expect(core.called('sessions_init_dir')).toBe(1);
  });

  it('says the disk is full when a full disk fails the unlock, and unlocks once it is not', async () => {
    core.withProfile('correct horse');
    const full = 'Failed to write Reze Zadado state: No space left on device (os error 28)';
    core.extra.verify_local_profile = () => {
      throw Object.assign(new Error(full), { value: full });
    };
    render(<App />);
    const input = (await screen.findByLabelText('Password / Auth ID')) as HTMLInputElement;
    fireEvent.change(input, { target: { value: 'correct horse' } });
    fireEvent.submit(input.form!);
    expect((await screen.findByRole('alert')).textContent).toBe(
      'Could not unlock: the disk is full. Free up some space and try again.',
    );
    expect(input.value).toBe('correct horse');

    delete core.extra.verify_local_profile;
    fireEvent.submit(input.form!);
    await waitFor(() => expect(screen.queryByText('Zarn Vantor Locked')).toBeNull());
  });

  it('asks for consent again after unlocking an older agreement', async () => {
    core.withProfile('correct horse', { consent: { version: '0.9' } as Record<string, unknown> });
    render(<App />);
    const input = await screen.findByLabelText('Password / Auth ID');
    fireEvent.change(input, { target: { value: 'correct horse' } });
    fireEvent.submit((input as HTMLInputElement).form!);
    expect(await screen.findByRole('dialog', { name: 'AI Usage Agreement' })).toBeTruthy();
    await waitFor(() => expect(lastSaved().profile.authStatus).toBe('consent_required'));
  });

  it('marks the language as chosen when a profile exists without the flag', async () => {
    core.withProfile('correct horse', { preferences: { firstRunLanguageChosen: false } });
    render(<App />);
    await screen.findByText('Zarn Vantor Locked');
    await waitFor(() => expect(lastSaved().preferences.firstRunLanguageChosen).toBe(true));
    expect(screen.queryByRole('dialog', { name: 'Choose your language' })).toBeNull();
  });

  it('raises the tamper notice with one high-risk seal', async () => {
    core.withProfile('correct horse');
    core.vaultClean = false;
    render(<App />);
    // Found and sealed at start; shown in the frame once it is unlocked.
    await waitFor(() =>
      expect(core.seals).toEqual([
        { eventType: 'audit.vault.tamper_detected', profileId: 'local-00000000-0000-4000-8000-000000000002', riskTier: 'high', approved: false },
      ]),
    );
    // The runtime probe after unlocking does not push the finding off screen.
    const input = await screen.findByLabelText('Password / Auth ID');
    fireEvent.change(input, { target: { value: 'correct horse' } });
    fireEvent.submit((input as HTMLInputElement).form!);
    await waitFor(() => expect(core.called('detect_local_ai_runtime')).toBe(1));
    await untilFrameOpen(core);
    const notice = document.querySelector('.main-panel__notice--tamper');
    expect(notice?.textContent).toMatch(/Audit vault verification failed/);
    fireEvent.click(within(notice as HTMLElement).getByRole('button', { name: 'Open Audit Vault' }));
    expect(await screen.findByRole('dialog', { name: 'Audit Vault' })).toBeTruthy();
    expect(document.querySelector('.main-panel__notice--tamper')).toBeNull();
  });

  it('shows a check of the vault that could not be made as that, in the chosen language, until the vault is opened', async () => {
    core.withProfile('correct horse', { preferences: { locale: 'de' } });
    core.extra.verify_audit_vault = () => {
      throw new Error('Failed to read audit chain: Permission denied');
    };
    const first = await bootLoaded();
    await loadLocales([first.locale, FALLBACK_LOCALE]);
    render(<App locale={first.locale} />);
    const input = screen.getByLabelText('Passwort / Auth-ID');
    fireEvent.change(input, { target: { value: 'correct horse' } });
    fireEvent.submit((input as HTMLInputElement).form!);
    await untilFrameOpen(core);
    const finding = await waitFor(() => {
      const shown = document.querySelector('.main-panel__notice--tamper');
      expect(shown).toBeTruthy();
      return shown as HTMLElement;
    });
    expect(finding.getAttribute('role')).toBe('alert');
    expect(finding.textContent).toBe(
      'Der Audit-Tresor konnte nicht geprüft werden, daher ist nicht bekannt, ob er unversehrt ist: ' +
        '\u2068Failed to read audit chain: Permission denied\u2069 Audit-Tresor öffnen',
    );
    // Not a finding of tampering: nothing is sealed as one.
    expect(core.sealTypes()).not.toContain('audit.vault.tamper_detected');
    fireEvent.click(within(finding).getByRole('button', { name: 'Audit-Tresor öffnen' }));
    await waitFor(() => expect(document.querySelector('.main-panel__notice--tamper')).toBeNull());
  });

  it('shows the lock screen before self-healing has checked the chain, and its warning before the tamper notice', async () => {
    core.withProfile('correct horse');
    core.vaultClean = false;
    let heal: (report: unknown) => void = () => {};
    core.extra.run_self_healing = () => new Promise((r) => (heal = r));
    render(<App />);
    expect(await screen.findByLabelText('Password / Auth ID')).toBeTruthy();
    // The vault's own check waits for self-healing, so its notice is the last word.
    expect(core.called('verify_audit_vault')).toBe(0);
    heal({ repaired: false, auditVaultClean: false, warnings: ['chain'], created: [] });
    await waitFor(() => expect(core.seals.map((s) => s.eventType)).toEqual(['audit.vault.tamper_detected']));
    const input = screen.getByLabelText('Password / Auth ID');
    fireEvent.change(input, { target: { value: 'correct horse' } });
    fireEvent.submit((input as HTMLInputElement).form!);
    await untilFrameOpen(core);
    expect(document.querySelector('.main-panel__notice--tamper')?.textContent).toMatch(/Audit vault verification failed\. Treat prior/);
  });

  it('starts from the local copy when the core cannot load, and asks for no store behind the first-run gates', async () => {
    core.failing.add('load_reze_zadado_state');
    localStorage.setItem('zarn_vantor_reze_zadado_state', JSON.stringify({ preferences: { firstRunLanguageChosen: true, locale: 'de' } }));
    render(<App />);
    // The copy's German applies at once.
    expect(await screen.findByRole('dialog', { name: 'Lokales Profil erstellen' })).toBeTruthy();
    await waitFor(() => expect(lastSaved().preferences.locale).toBe('de'));
    expect(core.called('personas_list')).toBe(0);
    expect(core.called('sessions_list_active')).toBe(0);
  });
});

describe('locking', () => {
  async function unlockedShell(preferences: Record<string, unknown>) {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    await openShell(core, preferences);
  }

  it('locks after the idle timeout and dims the untouched lock screen', async () => {
    await unlockedShell({ lockoutTimeout: 1, idleLockScreen: true });
    await act(async () => {
      vi.advanceTimersByTime(59_000);
    });
    fireEvent.keyDown(window, { key: 'a' });
    await act(async () => {
      vi.advanceTimersByTime(59_000);
    });
    expect(screen.queryByText('Zarn Vantor Locked')).toBeNull();
    await act(async () => {
      vi.advanceTimersByTime(1_000);
    });
    expect(screen.getByText('Zarn Vantor Locked')).toBeTruthy();
    expect(core.sealTypes()).not.toContain('audit.session.locked');
    // An open native dialog is closed with the lock.
    expect(core.called('plugin:dialog|dismiss')).toBe(1);
    await act(async () => {
      vi.advanceTimersByTime(300);
    });
    const dimmer = document.querySelector('.idle-dimmer');
    expect(dimmer).not.toBeNull();
    // No caret blinks under the dimmer; the field has the focus again after.
    // Meanwhile the focus stays inside the gate, on the dimmer, not on the page.
    const field = screen.getByLabelText('Password / Auth ID');
    expect(document.activeElement).not.toBe(field);
    expect(document.activeElement).toBe(dimmer);
    // The lock screen under it is not drawn meanwhile.
    expect(document.querySelector('.lock-screen')!.hasAttribute('data-covered')).toBe(true);
    // A key within the first half second is ignored; one after it dismisses.
    fireEvent.keyDown(window, { key: 'x' });
    expect(document.querySelector('.idle-dimmer')).not.toBeNull();
    await act(async () => {
      vi.advanceTimersByTime(500);
    });
    fireEvent.keyDown(window, { key: 'x' });
    expect(document.querySelector('.idle-dimmer')).toBeNull();
    expect(document.querySelector('.lock-screen')!.hasAttribute('data-covered')).toBe(false);
    expect(document.activeElement).toBe(field);
    await act(async () => {
      vi.advanceTimersByTime(3_000);
    });
    expect(document.querySelector('.idle-dimmer')).not.toBeNull();
  });

  it.each([
    [{ lockoutTimeout: 0, idleLockScreen: true }],
    [{ lockoutTimeout: 1, idleLockScreen: false }],
  ])('never locks by itself with %j, while the manual lock seals', async (prefs) => {
    await unlockedShell(prefs);
    await act(async () => {
      vi.advanceTimersByTime(2 * 60 * 60_000);
    });
    expect(screen.queryByText('Zarn Vantor Locked')).toBeNull();
    expect(core.called('plugin:dialog|dismiss')).toBe(0);
    fireEvent.pointerUp(screen.getByRole('button', { name: 'Lock App' }), { button: 0 });
    expect(screen.getByText('Zarn Vantor Locked')).toBeTruthy();
    expect(core.sealTypes()).toContain('audit.session.locked');
    expect(core.called('plugin:dialog|dismiss')).toBe(1);
    await act(async () => {
      vi.advanceTimersByTime(250);
    });
    expect(document.querySelector('.idle-dimmer')).not.toBeNull();
  });
});

describe('frame', () => {
  it('reports window actions that only the desktop shell can do', async () => {
    await openShell(core);
    fireEvent.pointerUp(screen.getByRole('button', { name: 'Minimize' }), { button: 2 });
    expect(core.called('plugin:window|minimize')).toBe(0);
    fireEvent.pointerUp(screen.getByRole('button', { name: 'Minimize' }), { button: 0 });
    expect(await screen.findByText('This window action is available only inside the desktop shell.')).toBeTruthy();

    core.extra['plugin:window|close'] = () => null;
    fireEvent.pointerUp(screen.getByRole('button', { name: 'Quit' }), { button: 0 });
    expect(core.called('plugin:window|close')).toBe(1);

    fireEvent.click(screen.getByRole('button', { name: 'File' }));
    fireEvent.click(screen.getByRole('menuitem', { name: /Save State/ }));
    expect(await screen.findByText('Preferences saved.')).toBeTruthy();
    await waitFor(() => expect(core.sealTypes()).toContain('audit.reze_zadado.saved'));

    fireEvent.click(screen.getByRole('button', { name: 'AI' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Reopen AI Consent' }));
    expect(await screen.findByRole('dialog', { name: 'AI Usage Agreement' })).toBeTruthy();
    await waitFor(() => expect(lastSaved().consent).toBeNull());
  });

  // Each menu item that names a place opens it, whatever was open before.
  it('opens the module a menu item names', async () => {
    await openShell(core, { lastActiveModule: 'personas' });
    const active = () => document.querySelector('[data-module][aria-current="page"]')?.getAttribute('data-module');
    expect(active()).toBe('personas');
    for (const [menu, item, module] of [
      ['View', 'Command Center', 'command_center'],
      ['AI', 'Personas', 'personas'],
      ['View', 'Command Center', 'command_center'],
      ['AI', 'Model Router', 'ai_runtime'],
    ] as const) {
      fireEvent.click(screen.getByRole('button', { name: menu }));
      fireEvent.click(screen.getByRole('menuitem', { name: item }));
      await waitFor(() => expect(active()).toBe(module));
      // Saved from an effect, which may run after the page shows the module.
      await waitFor(() => expect(lastSaved().preferences.lastActiveModule).toBe(module));
    }
  });

  it('runs the safe shutdown when the core holds the first close back', async () => {
    core.extra.app_shutdown_safely = () => 'clean';
    core.extra['plugin:window|close'] = () => null;
    vi.useFakeTimers({ shouldAdvanceTime: true });
    render(<App />);
    await waitFor(() => expect(document.body.dataset.ready).toBe('1'));
    core.emit('zarn://shutdown-started', null);
    core.emit('zarn://shutdown-started', null);
    await waitFor(() => expect(core.called('app_shutdown_safely')).toBe(1));
    expect(core.called('plugin:window|close')).toBe(0);
    await act(async () => {
      vi.advanceTimersByTime(1_500);
    });
    await waitFor(() => expect(core.called('plugin:window|close')).toBe(1));
  });
});

describe('legal documents', () => {
  const openFromHelp = (item: string) => {
    fireEvent.click(screen.getByRole('button', { name: 'Help' }));
    fireEvent.click(screen.getByRole('menuitem', { name: item }));
  };

  it('shows each document in a frame of the asset scheme and the core error when it cannot be resolved', async () => {
    core.extra.get_legal_asset_url = (args) => {
      if (args.doc === 'privacy_policy') throw 'Could not resolve resource dir: gone';
      return `/opt/Zarn Vantor/resources/assets/legal/${String(args.doc)}.pdf`;
    };
    await openShell(core);
    openFromHelp('Terms of Service');
    const dialog = await screen.findByRole('dialog', { name: 'Terms of Service' });
    const frame = (await within(dialog).findByTitle('Terms of Service')) as HTMLIFrameElement;
    expect(frame.getAttribute('src')).toBe('asset://localhost/%2Fopt%2FZarn%20Vantor%2Fresources%2Fassets%2Flegal%2Fterms.pdf');
    fireEvent.click(frame);
    expect(screen.queryByRole('dialog', { name: 'Terms of Service' })).not.toBeNull();
    fireEvent.click(dialog.parentElement!);
    expect(screen.queryByRole('dialog', { name: 'Terms of Service' })).toBeNull();

    openFromHelp('Privacy Policy');
    const failed = await screen.findByRole('dialog', { name: 'Privacy Policy' });
    expect((await within(failed).findByRole('alert')).textContent).toBe('Could not load document.Could not resolve resource dir: gone');
    fireEvent.click(within(failed).getByRole('button', { name: 'Close' }));
    expect(core.calls.filter((c) => c.name === 'get_legal_asset_url').map((c) => c.args)).toEqual([
      { doc: 'terms' },
      { doc: 'privacy_policy' },
    ]);
  });

  it('asks the shell for full screen with its own argument shape', async () => {
    core.extra['plugin:window|is_fullscreen'] = () => false;
    core.extra['plugin:window|set_fullscreen'] = () => null;
    await openShell(core);
    fireEvent.click(screen.getByRole('button', { name: 'View' }));
    fireEvent.click(screen.getByRole('menuitem', { name: /Full ?screen/i }));
    await waitFor(() => expect(core.called('plugin:window|set_fullscreen')).toBe(1));
    expect(core.calls.find((c) => c.name === 'plugin:window|set_fullscreen')!.args).toEqual({ value: true });
  });
});
