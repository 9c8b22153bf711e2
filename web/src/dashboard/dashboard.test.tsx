import { act, cleanup, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { runtimeStore } from '../runtime/aiRuntime';
import { RUNTIME_STATUS_EVENT } from '../runtime/runtimeWatch';
import { corpusStore } from '../stores/corpusStore';
import { personaStore } from '../stores/personaStore';
import { privacyStore } from '../stores/privacyStore';
import { sessionStore } from '../stores/sessionStore';
import { FakeCore } from '../test/fakeCore';
import { LINUX_VITALS } from '../test/linuxVitals';
import { openShell, savedPrefs } from '../test/openShell';
import { formatReading, isHot } from './telemetry';

let core: FakeCore;

beforeEach(() => {
  core = new FakeCore().install();
  core.extra.get_system_vitals = () => LINUX_VITALS;
  core.extra.detect_local_ai_runtime = () => ({
    provider: 'ollama',
    base_url: 'http://127.0.0.1:11434',
    status: 'detected',
    models: [{ name: 'qwen3:8b', model: 'qwen3:8b' }],
    loaded_models: [],
    message: '',
  });
  vi.spyOn(console, 'info').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
  for (const s of [runtimeStore, corpusStore, personaStore, privacyStore, sessionStore]) s.reset();
  delete window.__ipc;
  localStorage.clear();
});

describe('readings', () => {
  it.each([
    ['cpu', 42, '42.0%', false],
    ['cpu', 85, '85.0%', true],
    ['memory', 79.96, '80.0%', false],
    ['memory', 80, '80.0%', true],
    ['disk', 3.14159, '3.1 GB', false],
    ['disk', 99999, '99,999.0 GB', false],
    ['temperature', 85, '85.0°C', true],
    ['temperature', null, '--', false],
  ] as const)('%s %s shows %s, hot %s', (reading, value, text, hot) => {
    expect(formatReading('en', reading, value)).toBe(text);
    expect(isHot(reading, value)).toBe(hot);
  });
});

describe('dashboard', () => {
  it('greets, shows runtime health and an empty workspace', async () => {
    await openShell(core);
    const dash = document.querySelector('.welcome-dashboard') as HTMLElement;
    expect(within(dash).getByText('Hello, \u2068Ada\u2069!')).toBeTruthy();
    await waitFor(() => expect(within(dash).getByText('Ollama connected')).toBeTruthy());
    expect(within(dash).getByText('1 chat model available')).toBeTruthy();
    expect(within(dash).getByText('Privacy Filter: Built-in PII')).toBeTruthy();
    expect(within(dash).getByText('0 sessions · 0 corpora')).toBeTruthy();
    expect(within(dash).getByText('No sessions or corpora yet.')).toBeTruthy();
    fireEvent.click(within(dash).getByRole('button', { name: 'AI Runtime' }));
    await waitFor(() => expect(savedPrefs(core).lastActiveModule).toBe('ai_runtime'));
  });

  it('follows the runtime stopping and coming back while it is shown, with no turn sent', async () => {
    const model = { name: 'qwen3:8b', model: 'qwen3:8b' };
    const upReport = { provider: 'ollama', base_url: 'http://127.0.0.1:11434', status: 'detected', models: [model], loaded_models: [model], message: '' };
    let running = true;
    core.extra.detect_local_ai_runtime = () =>
      running ? upReport : { ...upReport, status: 'missing', models: [], loaded_models: [], message: 'No Ollama-compatible runtime is listening on localhost.' };
    const told = () => (running ? { kind: 'match', loaded: model.name } : { kind: 'probe_failed', intended: model.name, reason: 'ollama_unreachable' });
    core.extra.verify_local_model_loaded = told;
    await openShell(core);
    const dash = document.querySelector('.welcome-dashboard') as HTMLElement;
    const health = () => dash.querySelector('[data-card="health"]')!.textContent!;
    await waitFor(() => expect(health()).toContain('Ollama connected1 chat model available'));
    // The dashboard asked the core to follow the runtime; the core tells each change.
    await waitFor(() => expect(core.calls.some((c) => c.name === 'verify_local_model_loaded' && c.args.watch === true)).toBe(true));
    running = false;
    act(() => core.emit(RUNTIME_STATUS_EVENT, told()));
    await waitFor(() => expect(health()).toContain('Ollama not detectedNo Ollama-compatible runtime is listening on localhost.'));
    expect(health()).not.toContain('No models installed');
    running = true;
    act(() => core.emit(RUNTIME_STATUS_EVENT, told()));
    await waitFor(() => expect(health()).toContain('Ollama connected1 chat model available'));
  });

  // An embedding model serves the documents: the count is of the models a
  // chat can use, and says so.
  it.each([
    ['a chat and an embedding model', ['qwen3:8b', 'nomic-embed-text:latest'], '1 chat model available'],
    ['two chat models', ['qwen3:8b', 'llama3:8b'], '2 chat models available'],
    ['an embedding model only', ['nomic-embed-text:latest'], 'No chat model installed (only embedding models)'],
    ['none', [], 'No models installed'],
  ])('counts the models a chat can use: %s', async (_name, names, line) => {
    core.extra.detect_local_ai_runtime = () => ({
      provider: 'ollama',
      base_url: 'http://127.0.0.1:11434',
      status: names.length > 0 ? 'detected' : 'no_models',
      models: names.map((name) => ({ name, model: name })),
      loaded_models: [],
      message: '',
    });
    await openShell(core);
    const dash = document.querySelector('.welcome-dashboard') as HTMLElement;
    await waitFor(() => expect(within(dash).getByText(line)).toBeTruthy());
  });

  it('names a pulled scrubber by its id', async () => {
    await openShell(core);
    act(() => privacyStore.update((s) => ({ ...s, privacyFilter: { ...s.privacyFilter, scrubberModel: 'acme/pii-v2' } })));
    expect(screen.getByText('Privacy Filter: acme/pii-v2')).toBeTruthy();
  });
});

describe('telemetry HUD', () => {
  it('polls only while live telemetry is on, and shows the Linux report as a warning', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    await openShell(core);
    const pill = () => document.querySelector('.telemetry-pill') as HTMLElement;
    await waitFor(() => expect(core.called('get_system_vitals')).toBe(1)); // the boot probe
    expect(pill().classList.contains('telemetry-pill--disabled')).toBe(true);
    expect([...pill().querySelectorAll('.telemetry-pill__value')].map((v) => v.textContent)).toEqual(['--', '--', '--', '--']);
    await act(async () => vi.advanceTimersByTime(12_000));
    expect(core.called('get_system_vitals')).toBe(1);

    fireEvent.click(pill()); // switches live telemetry on, without the panel
    await waitFor(() => expect(savedPrefs(core).telemetryHudEnabled).toBe(true));
    expect(document.querySelector('.telemetry-panel')).toBeNull();
    await waitFor(() => expect(core.called('get_system_vitals')).toBe(2));
    await act(async () => vi.advanceTimersByTime(5_000));
    await waitFor(() => expect(core.called('get_system_vitals')).toBe(3));
    expect(pill().classList.contains('telemetry-pill--warning')).toBe(true);

    fireEvent.click(pill());
    const panel = document.querySelector('.telemetry-panel') as HTMLElement;
    expect(within(panel).getByText('Provider linux-provider-pending · status unavailable')).toBeTruthy();
    expect(within(panel).getByText('Unsupported readings: CPU, Memory, Disk, Temperature, GPU, VRAM')).toBeTruthy();
    expect(within(panel).getByText(LINUX_VITALS.install_hint)).toBeTruthy();

    // Hiding the CPU reading hides it in the pill only, with one seal.
    fireEvent.click(panel.querySelector('[data-display="cpu"]')!);
    expect(pill().querySelector('[data-reading="cpu"]')).toBeNull();
    expect(panel.querySelector('.telemetry-grid [data-reading="cpu"]')).not.toBeNull();
    await waitFor(() => expect(core.sealTypes().filter((s) => s === 'audit.telemetry.visibility_updated')).toHaveLength(1));
    const seal = core.seals.find((s) => s.eventType === 'audit.telemetry.visibility_updated')!;
    expect(JSON.parse(seal.payloadHash!)).toEqual({ cpu: false, memory: true, disk: true, temperature: true });

    // A press outside closes the panel; locking stops the polling.
    fireEvent.pointerDown(document.querySelector('.main-panel')!);
    expect(document.querySelector('.telemetry-panel')).toBeNull();
    fireEvent.pointerUp(document.querySelector('.window-control--lock')!, { button: 0 });
    await waitFor(() => expect(screen.getByText('Zarn Vantor Locked')).toBeTruthy());
    const calls = core.called('get_system_vitals');
    await act(async () => vi.advanceTimersByTime(15_000));
    expect(core.called('get_system_vitals')).toBe(calls);
  });
});
