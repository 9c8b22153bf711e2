// A text that calls a feature planned, future or coming names one that is
// not built; a working feature is never described so.
import { describe, expect, it } from 'vitest';
import { tables } from './tables';
import type { TranslationTree } from './translate';

function leaves(tree: TranslationTree, prefix = '', out = new Map<string, string>()): Map<string, string> {
  for (const [k, v] of Object.entries(tree)) {
    if (typeof v === 'string') out.set(prefix + k, v);
    else leaves(v, `${prefix}${k}.`, out);
  }
  return out;
}

const CLAIM = /\bplanned\b|\bfuture\b|coming in|coming soon|disabled until|not implemented|remains blocked/i;

// What is not built: the managed runtime setup, one privacy model of the
// catalog, the terminal's actions (hidden menus), a manual pre-download.
const NOT_BUILT = new Set([
  'ai_runtime.setup_managed_note',
  'ai_runtime.setup_managed_action',
  'ai_runtime.catalog_status.coming_in_v1_1',
  'ai_runtime.catalog_models.openai_privacy_filter.use',
  'ai_runtime.catalog_privacy_note',
  'consent.checkboxes.execution_risks',
  'privacyFilter.sidecarConsent.downloadNowDisabledTitle',
]);

describe('texts about what is built', () => {
  it('call only what is not built planned or to come', () => {
    const claims = [...leaves(tables.en)].filter(([k, v]) => CLAIM.test(v) && !NOT_BUILT.has(k)).map(([k, v]) => `${k}: ${v}`);
    expect(claims).toEqual([]);
  });
});
