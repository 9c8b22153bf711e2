import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { runtimeStore } from '../runtime/aiRuntime';
import { FakeCore } from '../test/fakeCore';
import { formatBytes, formatSizesIn } from '../i18n/format';
import { tables } from '../i18n/tables';
import { makeT } from '../i18n/translate';
import { toastStore } from '../toasts/toastStore';
import {
  canPull,
  contextText,
  diskCheck,
  EMPTY_SIDECAR_STATUS,
  isPulled,
  nameSet,
  neededBytes,
  parseSizeEstimate,
  rowAction,
  rowState,
  type CatalogContext,
} from './logic';
import { assembleCatalog, CATALOG, TIERS } from './rows';
import { attachProgressListeners, catalogView, confirmDelete, openPreflight, requestDelete, startPull } from './view';

const GiB = 1024 ** 3;
const row = (id: string) => {
  const r = CATALOG.find((x) => x.id === id);
  if (!r) throw new Error(id);
  return r;
};
const ctxOf = (p: Partial<CatalogContext> = {}): CatalogContext => ({
  installed: new Set(),
  loaded: new Set(),
  hfCacheIds: new Set(),
  sidecar: EMPTY_SIDECAR_STATUS,
  pullingIds: new Set(),
  pullProgress: {},
  syncedOllamaIds: new Set(),
  ...p,
});
const t = (key: string, values?: Record<string, unknown>) => (values ? `${key} ${JSON.stringify(values)}` : key);

describe('size estimates and byte display', () => {
  it.each([
    ['~2.5 GB', 2684354560],
    ['1-2 GB', 2147483648],
    ['~274 MB', 287309824],
    ['Research baseline', 0],
    ['~3.79 GB (Q4_K_M GGUF)', Math.ceil(3.79 * GiB)],
    ['~700 KB', 716800],
    ['8 - 10 gb', 10 * GiB],
    ['~1.5 TB', 1.5 * 1024 ** 4],
  ])('%s → %d bytes', (text, bytes) => {
    expect(parseSizeEstimate(text)).toBe(bytes);
  });

  it.each([
    [0, '0 bytes'],
    [-5, '0 bytes'],
    [512, '512 bytes'],
    [1023, '1,023 bytes'],
    [1024, '1.00 kB'],
    [2684354560, '2.50 GB'],
    [287309824, '274 MB'],
    [3355443200, '3.13 GB'],
    [3 * GiB, '3.00 GB'],
    [15.5 * 1024 ** 2, '15.5 MB'],
    // Ten and a hundred of a unit lose a decimal.
    [9.99 * 1024 ** 2, '9.99 MB'],
    [10 * 1024 ** 2, '10.0 MB'],
    [99.9 * 1024 ** 2, '99.9 MB'],
    [100 * 1024 ** 2, '100 MB'],
    [2 * 1024 ** 5, '2,048 TB'],
  ])('%d bytes read %s', (bytes, text) => {
    expect(formatBytes('en', bytes)).toBe(text);
  });

  it('a ~2.5 GB pull with 3 GiB free is insufficient (3.13 GB needed) and cannot start', () => {
    const estimate = parseSizeEstimate('~2.5 GB');
    expect(neededBytes(estimate)).toBe(3355443200);
    expect(formatBytes('en', neededBytes(estimate))).toBe('3.13 GB');
    const at = (bytes: number) => ({ folder: '/home/u', bytes });
    expect(diskCheck(estimate, at(3 * GiB))).toBe('insufficient');
    expect(canPull({ disk: 'insufficient', family: 'mit', accepted: false, gated: false, token: '' })).toBe(false);
    expect(diskCheck(estimate, at(4 * GiB))).toBe('pass');
    // A full disk is measured, not unknown; a size not given needs room all the same.
    expect(diskCheck(estimate, at(0))).toBe('insufficient');
    expect(diskCheck(0, at(0))).toBe('insufficient');
    expect(diskCheck(0, at(1))).toBe('pass');
    expect(diskCheck(estimate, 'unreadable')).toBe('unavailable');
    expect(diskCheck(estimate, null)).toBe('loading');
    expect(canPull({ disk: 'unavailable', family: 'mit', accepted: false, gated: false, token: '' })).toBe(true);
  });

  it('licence and token gate the Pull button', () => {
    const base = { disk: 'pass' as const, accepted: false, gated: false, token: '' };
    expect(canPull({ ...base, family: 'llama_3_1_community' })).toBe(false);
    expect(canPull({ ...base, family: 'llama_3_1_community', accepted: true })).toBe(true);
    expect(canPull({ ...base, family: 'apache_2_0', gated: true, token: '   ' })).toBe(false);
    expect(canPull({ ...base, family: 'apache_2_0', gated: true, token: ' hf_x ' })).toBe(true);
    expect(canPull({ ...base, family: 'mit', disk: 'loading' })).toBe(false);
  });
});

describe('catalog rows and tiers', () => {
  it('holds the 51 rows in order, each tier in display order, every id unique', () => {
    expect(CATALOG).toHaveLength(51);
    expect(new Set(CATALOG.map((r) => r.id)).size).toBe(51);
    expect(CATALOG[0].id).toBe('phi4_mini_instruct');
    expect(CATALOG[50].id).toBe('sarashina2_7b');
    const counts = Object.fromEntries(TIERS.map((tier) => [tier, CATALOG.filter((r) => r.tier === tier).length]));
    expect(counts).toEqual({ light: 3, medium: 4, heavy: 3, superheavy: 3, regional: 19, privacy: 4, embedding: 2, utility: 3, dataset: 2, base: 4, zarn_pii: 4 });
    for (const r of CATALOG) expect(r.id).toMatch(/^[a-z0-9_]+$/);
  });

  it('derives connectors: fetch paths, gating, default connectors of the regional privacy rows', () => {
    expect(row('phi4_mini_instruct').connector).toMatchObject({ runtimeStatus: 'ollama_ready', cardAction: 'show_download_ready_locked', sizeTier: 'light' });
    expect(row('lucie_7b_instruct_v1_1').connector).toMatchObject({
      runtimeStatus: 'hf_manual',
      ggufRepoId: 'hf.co/mradermacher/Lucie-7B-Instruct-v1.1-GGUF',
      hfRepoId: 'OpenLLM-France/Lucie-7B-Instruct-v1.1',
    });
    expect(row('jais_family_30b_chat').connector.disabledReasons).toEqual(['hardware_warning', 'approval_required']);
    expect(row('jais_family_30b_chat').connector.cardAction).toBe('show_download_ready_locked');
    expect(row('qwen2_5_coder_14b').connector.cardAction).toBe('show_download_ready_heavy_locked');
    expect(row('zarn_pii_ner_no_v1')).toMatchObject({ runtime: 'sidecar', registryId: 'TamberlinSystems-cc/zarn-pii-ner-no-v1.0.0' });
    expect(row('zarn_pii_ner_no_v1').connector).toMatchObject({
      runtimeStatus: 'provider',
      cardAction: 'show_info_only',
      sizeTier: 'utility',
      proofStatus: 'not_tested',
      disabledReasons: ['proof_missing'],
    });
    expect(row('euromoe_2_6b_a0_6b_instruct_2512').primaryLanguages.length).toBe(25);
  });

  it('a missing source row stops assembly with the named error', () => {
    expect(() => assembleCatalog(undefined, ['phi4_mini_instruct', 'no_such_row'])).toThrow(
      "Catalog assembly: row 'no_such_row' not found in source array. Did a row file change?",
    );
  });
});

describe('row states and actions', () => {
  it('installed names include the untagged form', () => {
    const names = nameSet([{ name: 'phi4-mini:latest', model: 'phi4-mini:latest' }, { name: ':odd' }]);
    expect([...names].sort()).toEqual([':odd', 'phi4-mini', 'phi4-mini:latest']);
  });

  it('qwen2.5-coder:7b marks row 3 but not row 2; phi4-mini:latest marks Phi-4 Mini', () => {
    const ctx = ctxOf({ installed: nameSet([{ name: 'qwen2.5-coder:7b' }, { name: 'phi4-mini:latest' }]), loaded: nameSet([{ name: 'phi4-mini:latest' }]) });
    expect(rowState(row('qwen2_5_coder_7b'), ctx)).toEqual({ kind: 'installed', loaded: false });
    expect(rowState(row('qwen2_5_coder_1_5b'), ctx)).toEqual({ kind: 'not_installed' });
    expect(rowState(row('phi4_mini_instruct'), ctx)).toEqual({ kind: 'installed', loaded: true });
    expect(rowAction(row('phi4_mini_instruct'), ctx)).toEqual({ kind: 'delete', loaded: true });
    expect(rowAction(row('qwen2_5_coder_1_5b'), ctx)).toEqual({ kind: 'pull' });
  });

  it('pulling wins over installed and carries its percent', () => {
    const ctx = ctxOf({ installed: new Set(['phi4-mini']), pullingIds: new Set(['phi4_mini_instruct']), pullProgress: { phi4_mini_instruct: 42 } });
    expect(rowState(row('phi4_mini_instruct'), ctx)).toEqual({ kind: 'pulling', percent: 42 });
    expect(rowAction(row('phi4_mini_instruct'), ctx)).toEqual({ kind: 'cancel', percent: 42 });
  });

  it('GGUF sync rows: sync, synced, then installed through the GGUF source', () => {
    const lucie = row('lucie_7b_instruct_v1_1');
    expect(rowAction(lucie, ctxOf())).toEqual({ kind: 'sync' });
    expect(rowAction(lucie, ctxOf({ syncedOllamaIds: new Set([lucie.id]) }))).toEqual({ kind: 'synced' });
    const ctx = ctxOf({ installed: nameSet([{ name: 'hf.co/mradermacher/Lucie-7B-Instruct-v1.1-GGUF:latest' }]) });
    expect(rowAction(lucie, ctx)).toEqual({ kind: 'delete', loaded: false });
    expect(isPulled(lucie, ctx)).toBe(true);
  });

  it('hub rows are installed when the hub cache lists their repository', () => {
    const hindi = row('dhee_qwen3_hindi');
    const ctx = ctxOf({ hfCacheIds: new Set(['dheerajmpai23/Dhee-Qwen3-4B-Hindi']) });
    expect(rowState(hindi, ctx)).toEqual({ kind: 'installed', loaded: false });
    expect(rowState(hindi, ctxOf({ hfCacheIds: new Set(['dheeyantra/dhee-nxtgen-qwen3-hindi-v1']) }))).toEqual({ kind: 'not_installed' });
  });

  it('sidecar rows show Available with Delete only while cached; info rows stay locked', () => {
    const gliner = row('gliner_multi_pii_v1');
    expect(rowAction(gliner, ctxOf())).toEqual({ kind: 'locked' });
    expect(rowAction(gliner, ctxOf({ sidecar: { ...EMPTY_SIDECAR_STATUS, gliner: true } }))).toEqual({ kind: 'sidecar_delete' });
    const superheavy = CATALOG.filter((r) => r.tier === 'superheavy').map((r) => rowAction(r, ctxOf()).kind);
    expect(superheavy).toEqual(['locked', 'pull', 'locked']);
  });

  it('the tier count counts pulled rows only', () => {
    const ctx = ctxOf({ installed: new Set(['phi4-mini']) });
    expect(CATALOG.filter((r) => r.tier === 'light' && isPulled(r, ctx)).length).toBe(1);
  });
});

describe('pull and delete flows', () => {
  let core: FakeCore;
  beforeEach(() => {
    core = new FakeCore().install();
    catalogView.reset();
    toastStore.reset();
    runtimeStore.reset();
    core.extra.detect_local_ai_runtime = () => ({ status: 'no_models', models: [], loaded_models: [] });
    core.extra.ai_runtime_hf_cache_scan = () => [];
  });
  afterEach(() => {
    delete window.__ipc;
  });

  it('a runtime pull sends the request, shows progress, and toasts "Pulled · <name>"', async () => {
    let finish!: () => void;
    core.extra.ai_runtime_pull_model = () => new Promise<null>((r) => (finish = () => r(null)));
    const stop = attachProgressListeners();
    await Promise.resolve();
    openPreflight(row('phi4_mini_instruct'));
    const pending = startPull(t, false, '');
    expect(catalogView.get().pullingIds).toEqual(['phi4_mini_instruct']);
    const call = core.calls.find((c) => c.name === 'ai_runtime_pull_model');
    expect(call?.args.request).toEqual({
      modelId: 'phi4_mini_instruct',
      registryTag: 'phi4-mini',
      licenseAccepted: false,
      displayName: 'Phi-4 Mini Instruct',
      estimatedSizeBytes: 2684354560,
      licenseFamily: 'mit',
      storagePath: '',
    });
    core.emit('ai_runtime:pull_progress', { modelId: 'phi4_mini_instruct', percent: 37 });
    expect(catalogView.get().pullProgress.phi4_mini_instruct).toBe(37);
    core.emit('ai_runtime:pull_progress', { modelId: 'phi4_mini_instruct', percent: 100 });
    expect(catalogView.get().pullingIds).toEqual([]);
    finish();
    await pending;
    expect(toastStore.get().toasts[0]).toMatchObject({ variant: 'success', message: 'aiRuntime.pull.status.success · \u2068Phi-4 Mini Instruct\u2069' });
    stop();
  });

  it('a cancelled pull ends silently and clears its markers; unknown failures toast', async () => {
    core.extra.ai_runtime_pull_model = () => {
      throw Object.assign(new Error('c'), { value: { code: 'cancelled', msg: 'stopped' } });
    };
    openPreflight(row('qwen3_8b'));
    await startPull(t, false, '');
    expect(toastStore.get().toasts).toEqual([]);
    expect(catalogView.get().pullingIds).toEqual([]);
    core.extra.ai_runtime_pull_model = () => {
      throw Object.assign(new Error('x'), { value: { code: 'weird' } });
    };
    openPreflight(row('qwen3_8b'));
    await startPull(t, false, '');
    expect(toastStore.get().toasts[0]).toMatchObject({ variant: 'error', message: 'aiRuntime.pull.errors.unknown' });
  });

  it('hub downloads send the typed token untrimmed through the hub command', async () => {
    core.extra.ai_runtime_hf_pull_model = () => {
      throw Object.assign(new Error('a'), { value: { code: 'hf_auth_failed' } });
    };
    openPreflight(row('jais_family_30b_chat'));
    await startPull(t, false, ' hf_tok ');
    const call = core.calls.find((c) => c.name === 'ai_runtime_hf_pull_model');
    expect(call?.args.request).toMatchObject({ hfRepoId: 'inceptionai/jais-family-30b-16k', hfToken: ' hf_tok ', estimatedSizeBytes: 18 * GiB });
    expect(toastStore.get().toasts[0]).toMatchObject({ variant: 'actionRequired', message: 'aiRuntime.pull.errors.hfAuthFailed' });
  });

  it.each([
    ['download_in_progress', 'warn', 'aiRuntime.pull.errors.downloadInProgress'],
    ['disk_full', 'error', 'aiRuntime.pull.errors.diskFull'],
    ['network', 'error', 'aiRuntime.pull.errors.network'],
  ])('a hub download refused with %s tells the user so', async (code, variant, message) => {
    core.extra.ai_runtime_hf_pull_model = () => {
      throw Object.assign(new Error('r'), { value: { code, msg: 'why' } });
    };
    openPreflight(row('jais_family_30b_chat'));
    await startPull(t, false, '');
    expect(toastStore.get().toasts[0]).toMatchObject({ variant, message });
  });

  it('seals the deletion before the core is asked', async () => {
    const order: string[] = [];
    core.extra.seal_audit_event = (args) => {
      order.push(`seal:${(args.request as { eventType: string }).eventType}`);
      return { eventType: 'x', timestampMs: 1, sealHash: 'h', chainPosition: 1, bytesWritten: 1 };
    };
    core.extra.ai_runtime_delete_model = (args) => {
      order.push('delete');
      expect(args.request).toEqual({ modelId: 'phi4_mini_instruct', registryTag: 'phi4-mini', displayName: 'Phi-4 Mini Instruct' });
      return null;
    };
    requestDelete(row('phi4_mini_instruct'));
    await confirmDelete(t, 'p1');
    expect(order).toEqual(['seal:audit.ai_runtime.model_deleted', 'delete']);
    expect(catalogView.get().deleteFlow).toBeNull();
    expect(toastStore.get().toasts[0].message).toBe('aiRuntime.delete.success · \u2068Phi-4 Mini Instruct\u2069');
  });

  // The seal written ahead stays first; a deletion that fails (in the core, or
  // before it is asked) is followed by the record of its failure.
  it.each([
    ['refused by the runtime', 'phi4_mini_instruct', 'ai_runtime_delete_model', { code: 'ollama_unreachable', msg: 'refused' }, '{"code":"ollama_unreachable","msg":"refused"}'],
    ['refused by the hub cache', 'jais_family_30b_chat', 'ai_runtime_hf_delete_model', 'remove_dir_all failed: busy', 'remove_dir_all failed: busy'],
  ])('a deletion %s is recorded as failed after its seal', async (_name, id, command, value, reason) => {
    const chain: Record<string, unknown>[] = [];
    core.extra.seal_audit_event = (args) => {
      chain.push(args.request as Record<string, unknown>);
      return { eventType: 'x', timestampMs: 1, sealHash: `seal${chain.length}`, chainPosition: 1, bytesWritten: 1 };
    };
    core.extra[command] = () => {
      chain.push({ eventType: command });
      throw Object.assign(new Error('r'), { value });
    };
    requestDelete(row(id));
    await confirmDelete(t, 'p1');
    expect(chain.map((r) => r.eventType)).toEqual(['audit.ai_runtime.model_deleted', command, 'audit.ai_runtime.model_deleted.failed']);
    expect(chain[2]).toEqual({
      eventType: 'audit.ai_runtime.model_deleted.failed',
      profileId: 'p1',
      payload: { model_id: id, registry_tag: row(id).registryId, followsSeal: 'seal1', reason },
      riskTier: 'medium',
      approved: false,
    });
    expect(toastStore.get().toasts[0].variant).not.toBe('success');
  });

  // A deletion whose record cannot be written ahead of it is not asked of the
  // core; the user reads that the vault could not be written, and why.
  it.each([
    ['a runtime model', 'phi4_mini_instruct', 'ai_runtime_delete_model'],
    ['a hub model', 'jais_family_30b_chat', 'ai_runtime_hf_delete_model'],
  ])('the deletion of %s whose seal fails does not run', async (_name, id, command) => {
    core.failing.add('seal_audit_event');
    requestDelete(row(id));
    await confirmDelete(t, 'p1');
    expect(core.calls.map((c) => c.name)).not.toContain(command);
    const seals = core.calls.filter((c) => c.name === 'seal_audit_event').map((c) => (c.args.request as { eventType: string }).eventType);
    expect(seals).toEqual(['audit.ai_runtime.model_deleted']);
    expect(toastStore.get().toasts.map((x) => [x.variant, x.title, x.message])).toEqual([
      ['error', `aiRuntime.delete.failed {"reason":"${row(id).displayName}"}`, 'common.audit_seal_failed {"reason":"seal_audit_event failed"}'],
    ]);
    expect(catalogView.get().deleteFlow).toBeNull();
  });

  // The core refuses a download whose start it could not seal, in the same
  // words.
  it.each([
    ['a runtime pull', 'qwen3_8b', 'ai_runtime_pull_model'],
    ['a hub download', 'jais_family_30b_chat', 'ai_runtime_hf_pull_model'],
  ])('%s whose start could not be sealed says why', async (_name, id, command) => {
    core.extra[command] = () => {
      throw Object.assign(new Error('s'), { value: { code: 'audit_seal_failed', msg: 'Failed to open audit chain: Read-only file system' } });
    };
    openPreflight(row(id));
    await startPull(t, false, '');
    expect(toastStore.get().toasts.map((x) => [x.variant, x.message])).toEqual([
      ['error', 'common.audit_seal_failed {"reason":"Failed to open audit chain: Read-only file system"}'],
    ]);
    expect(catalogView.get().pullingIds).toEqual([]);
  });
});

describe('what a card says of a model\'s context and size', () => {
  const en = makeT(tables, 'en');
  const de = makeT(tables, 'de');
  it.each([
    ['128K tokens', '131,072 tokens', '131.072 Token'],
    ['512 tokens', '512 tokens', '512 Token'],
    ['512 tokens per chunk', '512 tokens per chunk', '512 Token je Abschnitt'],
    ['NER token-level', 'Token by token (entity recognition)', 'Tokenweise (Entitätserkennung)'],
    ['Vendor-dependent', 'Depends on the provider', 'Abhängig vom Anbieter'],
  ])('the context %s', (given, english, german) => {
    expect([contextText(en, given), contextText(de, given)]).toEqual([english, german]);
  });

  it('every row\'s context is one it can say in words', () => {
    // One it cannot is left as the catalog wrote it, in English.
    for (const row of CATALOG) expect(contextText(de, row.contextLength), row.id).not.toBe(row.contextLength);
  });

  it.each([
    ['~2.5 GB', '~2.5 GB', '~2,5 GB'],
    ['1-2 GB', '1–2 GB', '1–2 GB'],
    ['~1.5 GB model · ~1.40 GB cache', '~1.5 GB model · ~1.40 GB cache', '~1,5 GB model · ~1,40 GB cache'],
  ])('the size %s', (given, english, german) => {
    // The engine joins a number to its unit with a space that does not break.
    const spaced = (text: string) => text.replace(/[\u00a0\u202f]/g, ' ');
    expect([spaced(formatSizesIn('en', given)), spaced(formatSizesIn('de', given))]).toEqual([english, german]);
  });
});
