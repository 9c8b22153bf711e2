// The seven built-in personas, bundled as files (a manifest and three prompts
// per persona) and checked once when the interface starts: a catalog that
// breaks its own rules is a build fault and must stop the start.
import {
  BUILTIN_IDS,
  estimateTokens,
  hasPlanMarker,
  missingInvariants,
  PROMPT_TOKEN_CAP,
  type Persona,
} from './rules';

const FILES = ['meta.json', 'answerer.md', 'planner.md', 'revoicer.md'] as const;

const bundled = import.meta.glob('./builtin/*/*', { eager: true, query: '?raw', import: 'default' }) as Record<
  string,
  string
>;
const seedFiles = import.meta.glob('./seed/*.md', { eager: true, query: '?raw', import: 'default' }) as Record<
  string,
  string
>;

// Folder name → file name → text.
export type CatalogFiles = Record<string, Record<string, string>>;

function bundledFiles(): CatalogFiles {
  const out: CatalogFiles = {};
  for (const [path, text] of Object.entries(bundled)) {
    const m = /\.\/builtin\/([^/]+)\/([^/]+)$/.exec(path);
    if (!m) continue;
    (out[m[1]] ??= {})[m[2]] = text;
  }
  return out;
}

// Trailing white space goes, line breaks inside a prompt stay as written
// (CRLF included, and counted).
const trimEnd = (s: string) => s.replace(/\s+$/u, '');

export function loadCatalog(files: CatalogFiles = bundledFiles()): Persona[] {
  return BUILTIN_IDS.map((id) => {
    const dir = files[id] ?? {};
    for (const f of FILES) {
      if (typeof dir[f] !== 'string') throw new Error(`persona loader: missing ${f} for built-in id=${id}`);
    }
    let meta: Record<string, unknown>;
    try {
      meta = JSON.parse(dir['meta.json']) as Record<string, unknown>;
    } catch (e) {
      throw new Error(`persona loader: meta.json parse failure for id=${id}: ${(e as Error).message}`);
    }
    if (meta.id !== id) throw new Error(`persona loader: meta.id (${String(meta.id)}) does not match dir (${id})`);
    if (meta.source !== 'builtin') throw new Error(`persona loader: meta.source must be "builtin" for id=${id}`);
    const prompts = {
      answerer: trimEnd(dir['answerer.md']),
      planner: trimEnd(dir['planner.md']),
      revoicer: trimEnd(dir['revoicer.md']),
    };
    for (const role of ['answerer', 'planner', 'revoicer'] as const) {
      const n = estimateTokens(prompts[role]);
      if (n > PROMPT_TOKEN_CAP) {
        throw new Error(`persona loader: ${id}.${role} exceeds token cap (${n} > ${PROMPT_TOKEN_CAP})`);
      }
    }
    if (!hasPlanMarker(prompts.planner)) throw new Error(`persona loader: ${id}.planner missing <plan> structural marker`);
    const missing = missingInvariants(prompts.revoicer);
    if (missing.length > 0) throw new Error(`persona loader: ${id}.revoicer missing invariants: ${missing.join(' | ')}`);
    const str = (k: string) => (typeof meta[k] === 'string' ? (meta[k] as string) : '');
    return {
      id,
      source: 'builtin' as const,
      prompts,
      displayName: str('displayName'),
      description: str('description'),
      icon: str('icon'),
      colorAccent: str('colorAccent'),
      shortDescriptor: str('shortDescriptor'),
    };
  });
}

export const BUILTIN_CATALOG: readonly Persona[] = loadCatalog();

export const SEED_PROMPTS = {
  answerer: trimEnd(seedFiles['./seed/answerer.md'] ?? ''),
  planner: trimEnd(seedFiles['./seed/planner.md'] ?? ''),
  revoicer: trimEnd(seedFiles['./seed/revoicer.md'] ?? ''),
};
