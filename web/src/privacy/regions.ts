// Pure parts of the privacy filter panel: the regional NER rows, the scrubber
// card a preference reads as, durations and custom-pattern ids and hashes.
import { call } from '../coreCommands';
import { BUILTIN_SCRUBBER, type PrivacyFilterPreferences } from '../stores/appState';
import { daysRemaining, PII_OFF, type PrivacyPill, scrubberInForce } from '../stores/privacyStore';
import type { TFunction } from '../i18n/translate';

export type RegionCode = 'NO' | 'TH' | 'AE' | 'SG';

export interface RegionRow {
  code: RegionCode;
  layer: string;
  modelId: string;
  hfRepoId: string;
  displayName: string;
  fullName: string;
}

export const REGION_ROWS: RegionRow[] = (
  [
    ['NO', 'Norway'],
    ['TH', 'Thailand'],
    ['AE', 'UAE'],
    ['SG', 'Singapore'],
  ] as const
).map(([code, displayName]) => ({
  code,
  layer: `country:${code}`,
  modelId: `zarn_pii_ner_${code.toLowerCase()}_v1`,
  hfRepoId: `TamberlinSystems-cc/zarn-pii-ner-${code.toLowerCase()}-v1.0.0`,
  displayName,
  fullName: `ZARN PII NER — ${displayName} v1.0.0`,
}));

export const REGIONAL_ESTIMATE_BYTES = 483393536;
export const GLINER = 'gliner_multi_pii_v1';
export const PRESIDIO = 'microsoft_presidio';
export const PROTECTAI = 'protectai_deberta_prompt_injection_v2';

export type ScrubberCard = 'none' | 'gliner' | 'presidio' | 'off' | null;

// The card of the scrubber the next turn runs: "off" only while the off
// window runs, the built-in one once it has ended.
export function selectedScrubberCard(p: PrivacyFilterPreferences, now = Date.now()): ScrubberCard {
  const scrubber = scrubberInForce(p, now);
  if (scrubber === PII_OFF) return 'off';
  if (scrubber === BUILTIN_SCRUBBER || scrubber.startsWith(`${BUILTIN_SCRUBBER}+custom@`)) return 'none';
  if (scrubber === GLINER) return 'gliner';
  if (scrubber === PRESIDIO) return 'presidio';
  return null;
}

export function shownLayers(p: PrivacyFilterPreferences): string[] {
  return p.activeLayers.length === 0 ? ['global'] : p.activeLayers;
}

// The filter a pill names, in the page's language: "PII off" while it is off.
export function filterName(t: TFunction, pill: PrivacyPill): string {
  if (pill.variant === 'pii_off') return t('privacyFilter.common.offSentinel');
  if (pill.variant === 'zarn_pii') return t('privacyFilter.pill.zarnPii');
  if (pill.variant === 'custom_pii') return t('privacyFilter.pill.customPii');
  return t('privacyFilter.pill.pulledPii', { model: pill.scrubberLabel ?? '' });
}

export function durationText(t: TFunction, end: number | null, now = Date.now()): string {
  const d = daysRemaining(end, now);
  if (d === null) return '';
  if (d <= 0) return t('privacyFilter.durations.expired');
  return d === 1 ? t('privacyFilter.durations.oneDay') : t('privacyFilter.durations.days', { count: d });
}

export type { CustomPattern, PatternCategory } from '../stores/appState';

export function newPatternId(now = Date.now(), random = Math.random()): string {
  return `pat_${now.toString(36)}_${random.toString(36).slice(2, 10)}`;
}

export async function regexHash(source: string): Promise<string> {
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(source));
  return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('').slice(0, 16);
}

export function isValidRegex(source: string): boolean {
  try {
    new RegExp(source);
    return true;
  } catch {
    return false;
  }
}

export interface HubProgress {
  modelId?: string;
  percent?: number | null;
  fileIndex?: number;
  fileCount?: number;
}

// Hub progress is per file (1-based index): only the last file at 100 %
// ends the download; an earlier file's 100 % is one step of it.
// The hub download ended because the user cancelled it.
export function pullCancelled(e: unknown): boolean {
  return e !== null && typeof e === 'object' && (e as { code?: unknown }).code === 'cancelled';
}

export function downloadFinished(p: HubProgress): boolean {
  if (p.percent !== 100) return false;
  if (typeof p.fileIndex !== 'number' || typeof p.fileCount !== 'number') return true;
  return p.fileIndex >= p.fileCount;
}

// A regional recogniser comes from the hub, its licence accepted with the
// choice of region (all of them are Apache 2.0).
export async function pullRegionalModel(row: RegionRow): Promise<void> {
  await call('ai_runtime_hf_pull_model', {
    request: {
      modelId: row.modelId,
      hfRepoId: row.hfRepoId,
      hfToken: '',
      displayName: row.fullName,
      estimatedSizeBytes: REGIONAL_ESTIMATE_BYTES,
      licenseAccepted: true,
      licenseFamily: 'apache_2_0',
    },
  });
}

export const cancelRegionalPull = (row: RegionRow) => call('ai_runtime_hf_pull_cancel', { modelId: row.modelId });
