import { afterEach, describe, expect, it } from 'vitest';
import { FakeCore } from '../test/fakeCore';
import {
  createPersona,
  hydratePersonas,
  personaStore,
  removePersona,
  resetPrompt,
  savePrompt,
  setActivePersona,
  hasOverrides,
} from '../stores/personaStore';
import { BUILTIN_CATALOG, loadCatalog, SEED_PROMPTS, type CatalogFiles } from './catalog';
import {
  checkPrompt,
  parseOverrides,
  readPersonaFile,
  REVOICER_INVARIANTS,
  slugify,
  validateCustomPersona,
} from './rules';

const SEED = { answerer: SEED_PROMPTS.answerer, planner: SEED_PROMPTS.planner, revoicer: SEED_PROMPTS.revoicer };
const good = (over: Record<string, unknown> = {}) => ({
  id: 'thai_legal',
  displayName: 'Thai Legal',
  icon: '§',
  colorAccent: '#dc2626',
  description: '',
  shortDescriptor: '',
  prompts: SEED,
  ...over,
});

describe('built-in catalog', () => {
  it('holds the seven personas in order with their manifest fields', () => {
    expect(BUILTIN_CATALOG.map((p) => [p.id, p.icon, p.colorAccent])).toEqual([
      ['default', '◆', '#dc2626'],
      ['office', '✉', '#60a5fa'],
      ['coder', '⌨', '#a78bfa'],
      ['researcher', '◎', '#fbbf24'],
      ['analyst', '▤', '#34d399'],
      ['creative', '✦', '#f87171'],
      ['ops', '⚙', '#38bdf8'],
    ]);
    for (const p of BUILTIN_CATALOG) {
      expect(p.source).toBe('builtin');
      expect(p.displayName).toBe(`personas.${p.id}.name`);
      expect(p.description).toBe(`personas.${p.id}.description`);
      expect(p.shortDescriptor).toBe(`personas.${p.id}.descriptor`);
    }
  });

  it('keeps CRLF inside multi-line prompts, counts it, and stays within the cap', () => {
    let longest = 0;
    for (const p of BUILTIN_CATALOG) {
      expect(p.prompts.answerer).not.toMatch(/[\r\n]/);
      for (const role of ['planner', 'revoicer'] as const) {
        const text = p.prompts[role];
        expect(text).toContain('\r\n');
        expect(text.replace(/\r\n/g, '')).not.toMatch(/[\r\n]/);
        expect(text).toBe(text.trimEnd());
        longest = Math.max(longest, Math.ceil(text.length / 4));
      }
      for (const role of ['answerer', 'planner', 'revoicer'] as const) expect(checkPrompt(role, p.prompts[role])).toEqual({ ok: true });
    }
    expect(longest).toBe(197);
  });

  it('stops the start with the exact loader message', () => {
    const files = (): CatalogFiles => {
      const out: CatalogFiles = {};
      for (const p of BUILTIN_CATALOG) {
        out[p.id] = {
          'meta.json': JSON.stringify({ id: p.id, source: 'builtin' }),
          'answerer.md': p.prompts.answerer,
          'planner.md': p.prompts.planner,
          'revoicer.md': p.prompts.revoicer,
        };
      }
      return out;
    };
    const cases: [string, (f: CatalogFiles) => void, string][] = [
      ['wrong meta id', (f) => (f.coder['meta.json'] = JSON.stringify({ id: 'koder', source: 'builtin' })), 'persona loader: meta.id (koder) does not match dir (coder)'],
      ['missing file', (f) => delete f.ops['planner.md'], 'persona loader: missing planner.md for built-in id=ops'],
      ['bad source', (f) => (f.office['meta.json'] = JSON.stringify({ id: 'office', source: 'custom' })), 'persona loader: meta.source must be "builtin" for id=office'],
      ['missing invariant', (f) => (f.analyst['revoicer.md'] = f.analyst['revoicer.md'].replace('preserve all factual claims', '')), 'persona loader: analyst.revoicer missing invariants: preserve all factual claims'],
      ['no plan marker', (f) => (f.default['planner.md'] = 'Plan things.'), 'persona loader: default.planner missing <plan> structural marker'],
      ['over the cap', (f) => (f.creative['answerer.md'] = 'x'.repeat(801)), 'persona loader: creative.answerer exceeds token cap (201 > 200)'],
    ];
    expect(loadCatalog(files())).toHaveLength(7);
    for (const [what, spoil, message] of cases) {
      const f = files();
      spoil(f);
      expect(() => loadCatalog(f), what).toThrow(message);
    }
  });

  it('gives the creator seed prompts that pass the rules as they are', () => {
    for (const role of ['answerer', 'planner', 'revoicer'] as const) expect(checkPrompt(role, SEED[role])).toEqual({ ok: true });
  });
});

describe('validation of a custom persona', () => {
  const taken = new Set(['taken_id']);
  const cases: [string, unknown, string, string?][] = [
    ['not an object', [good()], 'invalid_shape'],
    ['no id', good({ id: '' }), 'field_required', 'id'],
    ['upper-case id', good({ id: 'Thai' }), 'id_format', 'id'],
    ['one-character id', good({ id: 'a' }), 'id_format', 'id'],
    ['built-in id', good({ id: 'coder' }), 'id_collision', 'id'],
    ['taken id', good({ id: 'taken_id' }), 'id_collision', 'id'],
    ['no name', good({ displayName: '' }), 'field_required', 'displayName'],
    ['13-character name', good({ displayName: 'x'.repeat(13) }), 'field_too_long', 'displayName'],
    ['5-character icon', good({ icon: '12345' }), 'field_too_long', 'icon'],
    ['no colour', good({ colorAccent: '' }), 'field_required', 'colorAccent'],
    ['named colour', good({ colorAccent: 'red' }), 'invalid_color', 'colorAccent'],
    ['css injection', good({ colorAccent: '#fff;background:url(x)' }), 'invalid_color', 'colorAccent'],
    ['description not text', good({ description: 3 }), 'invalid_shape', 'description'],
    ['long descriptor', good({ shortDescriptor: 'x'.repeat(65) }), 'field_too_long', 'shortDescriptor'],
    ['prompts a list', good({ prompts: [] }), 'invalid_shape', 'prompts'],
    ['no planner', good({ prompts: { ...SEED, planner: '' } }), 'prompt_required', 'prompts.planner'],
    ['801 chars', good({ prompts: { ...SEED, answerer: 'x'.repeat(801) } }), 'prompt_tokens_exceeded', 'prompts.answerer'],
    ['planner without <plan>', good({ prompts: { ...SEED, planner: 'Plan.' } }), 'planner_missing_structure', 'prompts.planner'],
    ['revoicer without invariants', good({ prompts: { ...SEED, revoicer: 'Polish.' } }), 'revoicer_missing_invariants', 'prompts.revoicer'],
  ];
  it.each(cases)('%s', (_what, value, code, field) => {
    const r = validateCustomPersona(value, taken);
    expect(r.ok).toBe(false);
    if (!r.ok) {
      expect(r.code).toBe(code);
      expect(r.field).toBe(field);
    }
  });

  it('accepts the edge values and fills the optional texts', () => {
    for (const colorAccent of ['#abc', '#aabbccdd', 'rgb(1, 2, 3)', 'rgba(10,20,30,0.5)']) {
      const r = validateCustomPersona(
        good({ colorAccent, displayName: 'x'.repeat(12), description: undefined, prompts: { ...SEED, answerer: 'x'.repeat(800) } }),
        taken,
        '/p/thai_legal.json',
      );
      expect(r.ok, colorAccent).toBe(true);
      if (r.ok) expect(r.persona).toMatchObject({ source: 'custom', description: '', filePath: '/p/thai_legal.json' });
    }
  });

  it('reports missing invariants in their fixed order and plan markers in any case', () => {
    const r = checkPrompt('revoicer', `${REVOICER_INVARIANTS[4].toUpperCase()}\n${REVOICER_INVARIANTS[1]}`);
    expect(r).toEqual({ ok: false, code: 'revoicer_missing_invariants', missing: [REVOICER_INVARIANTS[0], REVOICER_INVARIANTS[2], REVOICER_INVARIANTS[3]] });
    expect(checkPrompt('planner', 'Output <PLAN> steps')).toEqual({ ok: true });
    expect(checkPrompt('planner', '')).toEqual({ ok: true });
    expect(checkPrompt('answerer', 'x'.repeat(801))).toEqual({ ok: false, code: 'tokens_cap', tokens: 201, cap: 200 });
  });

  it('rejects a whole file for one bad element', () => {
    const two = JSON.stringify([good(), good({ id: 'second', displayName: 'x'.repeat(13) })]);
    expect(readPersonaFile(two, 'f', new Set())).toEqual({ ok: false, code: 'field_too_long' });
    expect(readPersonaFile('[]', 'f', new Set())).toEqual({ ok: false, code: 'invalid_shape' });
    expect(readPersonaFile('{', 'f', new Set())).toEqual({ ok: false, code: 'invalid_json' });
    const dup = JSON.stringify([good(), good()]);
    expect(readPersonaFile(dup, 'f', new Set())).toEqual({ ok: false, code: 'id_collision' });
  });

  it('slugs names for the technical id', () => {
    expect(slugify('Thai Legal')).toBe('thai_legal');
    expect(slugify('Ärzte & Co')).toBe('arzte_co');
    expect(slugify('  --Hello--  ')).toBe('hello');
    expect(slugify('x'.repeat(40))).toHaveLength(32);
  });

  it('normalises the overrides file', () => {
    expect(parseOverrides('not json')).toEqual({ version: 1, overrides: {} });
    expect(parseOverrides('{"version":2,"overrides":{}}')).toEqual({ version: 1, overrides: {} });
    expect(parseOverrides('{"version":1,"overrides":[]}')).toEqual({ version: 1, overrides: {} });
    expect(
      parseOverrides(JSON.stringify({ version: 1, overrides: { coder: { updatedAt: 't', planner: 'p', extra: 1, answerer: 2 }, ops: { planner: 'x' } } })),
    ).toEqual({ version: 1, overrides: { coder: { updatedAt: 't', planner: 'p' } } });
  });
});

describe('persona store', () => {
  let core: FakeCore;
  let files: Map<string, string>;
  let overrides: string | null;

  function install() {
    files = new Map();
    overrides = null;
    core = new FakeCore().install();
    core.extra.personas_overrides_read = () => overrides ?? '{"version":1,"overrides":{}}';
    core.extra.personas_overrides_write = (a) => {
      overrides = a.raw as string;
      return null;
    };
    core.extra.personas_list = () => {
      const list = [...files].map(([path, raw]) => ({ path, raw }));
      if (overrides !== null) list.push({ path: '/p/builtin-overrides.json', raw: overrides });
      return list;
    };
    core.extra.personas_create = (a) => {
      const p = a.persona as { id: string };
      const path = `/p/${p.id}.json`;
      if (files.has(path)) throw Object.assign(new Error('id_collision'), { value: 'id_collision' });
      files.set(path, JSON.stringify(p));
      return { path };
    };
    core.extra.personas_update = (a) => {
      const p = a.persona as { id: string };
      files.set(`/p/${p.id}.json`, JSON.stringify(p));
      return { path: `/p/${p.id}.json` };
    };
    core.extra.personas_delete = (a) => {
      files.delete(`/p/${a.id as string}.json`);
      return null;
    };
  }

  afterEach(() => {
    personaStore.reset();
    delete window.__ipc;
  });

  it('creates, overrides, resets and removes', async () => {
    install();
    files.set('/p/coder.json', JSON.stringify(good({ id: 'coder' })));
    files.set('/p/mine.json', JSON.stringify(good({ id: 'mine' })));
    await hydratePersonas('gone');
    const s = personaStore.get();
    expect(s.registry.map((p) => p.id)).toEqual(['default', 'office', 'coder', 'researcher', 'analyst', 'creative', 'ops', 'mine']);
    expect(s.activePersonaId).toBe('default');

    const created = await createPersona(good());
    expect(created.ok).toBe(true);
    expect(files.has('/p/thai_legal.json')).toBe(true);
    expect(await createPersona(good())).toEqual({ ok: false, code: 'id_collision', field: 'id' });

    const coder = personaStore.get().registry.find((p) => p.id === 'coder')!;
    expect(await savePrompt(coder, 'planner', 'no marker')).toEqual({ ok: false, code: 'planner_missing_plan' });
    expect(await savePrompt(coder, 'planner', 'Use <plan>.')).toEqual({ ok: true });
    const written = JSON.parse(overrides!);
    expect(written.version).toBe(1);
    expect(written.overrides.coder.planner).toBe('Use <plan>.');
    expect(overrides).toContain('\n  "overrides"');
    expect(personaStore.get().registry.find((p) => p.id === 'coder')!.prompts.planner).toBe('Use <plan>.');
    expect(hasOverrides('coder')).toBe(true);

    expect(await resetPrompt(coder, 'planner')).toEqual({ ok: true });
    expect(JSON.parse(overrides!).overrides).toEqual({});
    expect(hasOverrides('coder')).toBe(false);
    expect(personaStore.get().registry.find((p) => p.id === 'coder')!.prompts.planner).toBe(BUILTIN_CATALOG[2].prompts.planner);

    setActivePersona('mine');
    removePersona('mine');
    expect(personaStore.get().activePersonaId).toBe('default');
  });

  it('refuses a 33rd persona', async () => {
    install();
    for (let i = 0; i < 25; i++) files.set(`/p/p${i}.json`, JSON.stringify(good({ id: `p${i}` })));
    await hydratePersonas(null);
    expect(personaStore.get().registry).toHaveLength(32);
    expect(await createPersona(good())).toEqual({ ok: false, code: 'too_many' });
  });

  it('keeps the registry when the listing fails', async () => {
    install();
    files.set('/p/mine.json', JSON.stringify(good({ id: 'mine' })));
    await hydratePersonas('mine');
    core.failing.add('personas_list');
    await hydratePersonas('mine');
    expect(personaStore.get().registry.at(-1)!.id).toBe('mine');
    expect(personaStore.get().isReloading).toBe(false);
  });
});
