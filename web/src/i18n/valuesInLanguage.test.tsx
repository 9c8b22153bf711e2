// What the interface writes from a value (a time, how long ago, a count, a
// size, a theme's or a risk's id, the account) is written in the chosen
// language: drawn in German and in Arabic, none of it is left in English words
// or in the US forms of dates and times, and Arabic keeps its own digits.
import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CatalogTab } from '../catalog/CatalogTab';
import { catalogView } from '../catalog/view';
import { formatReading } from '../dashboard/telemetry';
import { TelemetryHud } from '../dashboard/TelemetryHud';
import { Inspector } from '../frame/Frame';
import { drawLockAtStart, adoptLockAtStart } from '../frame/lockAtStart';
import { bootLoaded, takeBoot } from '../frame/boot';
import { accountText } from '../frame/Shell';
import { Consent } from '../gates/Consent';
import { IdleDimmer } from '../gates/IdleDimmer';
import { MessageList } from '../loquenta/MessageList';
import { injectionDetail } from '../loquenta/turn/reviewStage';
import { SessionDrawer } from '../loquenta/SessionDrawer';
import { ChatHeader } from '../loquenta/ChatHeader';
import { CorpusDrawer } from '../loquenta/CorpusDrawer';
import { BypassSection, DurationModal } from '../privacy/BypassSection';
import { CustomPatternsSection } from '../privacy/CustomPatternsSection';
import { ScrubberSection } from '../privacy/ScrubberSection';
import { BUILTIN_CATALOG } from '../personas/catalog';
import { PersonasModule } from '../personas/PersonasModule';
import type { Persona } from '../personas/rules';
import type { CustomPattern } from '../stores/appState';
import { personaStore } from '../stores/personaStore';
import { corpusStore, type CorpusMeta } from '../stores/corpusStore';
import { ONE_DAY_MS, PII_OFF, privacyStore } from '../stores/privacyStore';
import { runtimeStore } from '../runtime/aiRuntime';
import { sessionStore } from '../stores/sessionStore';
import { FakeCore } from '../test/fakeCore';
import { savedSession } from '../test/sessions';
import { until } from '../test/until';
import { AuditVaultModal } from '../vault/AuditVaultModal';
import { InteractionLogModal } from '../vault/InteractionLogModal';
import { formatBytes, formatParameterCount } from './format';
import { loadLocales } from './localeTables';
import { tables } from './tables';
import { localeOf, makeT, type TFunction } from './translate';

const NOW = new Date(2026, 11, 16, 17, 54, 13);

// English words the values were written with, and the US forms of dates and times.
const ENGLISH =
  /\b(ago|just now|now|sources?|chunks?|sections? read|low|medium|high|AM|PM|Signed|placeholder|RIGHTS|EXEC|PRIV|LOCAL|min|hr|bytes?|user|local|DSK|TMP|rag|verdict|confidence|tokens?|\d+K|raw_\w+|\w+_model)\b|cold_chrome|\d{1,2}\/\d{1,2}\/\d{4}|\d{4}-\d{2}-\d{2}|\d+m ago/;
// Arabic is written with its own digits throughout, and with no Latin letters
// but for the names the fixtures give (a product, a host).
const LATIN_DIGIT = /[0-9]/;

let core: FakeCore;
beforeEach(() => {
  core = new FakeCore().install();
  vi.useFakeTimers({ shouldAdvanceTime: true, now: NOW });
});
afterEach(() => {
  cleanup();
  sessionStore.reset();
  corpusStore.reset();
  privacyStore.reset();
  personaStore.reset();
  vi.useRealTimers();
  delete window.__ipc;
  document.body.innerHTML = '';
});

const auditEntry = {
  schemaVersion: 1,
  eventType: 'ai_chat.send',
  timestampMs: NOW.getTime() - 60_000,
  deviceHash: 'd'.repeat(64),
  authenticatorHash: 'a'.repeat(64),
  activeModelHash: 'm'.repeat(64),
  routeModelHash: 'r'.repeat(64),
  timestampHash: 't'.repeat(64),
  payloadHash: 'p'.repeat(64),
  previousHash: 'v'.repeat(64),
  riskTier: 'medium',
  approved: true,
  sealHash: 's'.repeat(64),
};

const logRow = JSON.stringify({
  schemaVersion: 1,
  interactionId: `01J${'0'.repeat(23)}`,
  sessionId: '1765000000000_abcdef',
  timestampMs: NOW.getTime() - 60_000,
  direction: 'user_to_local',
  actor: 'user',
  model: null,
  content: 'مرحبا',
  contentClass: 'raw_user',
  tokensIn: null,
  tokensOut: null,
  latencyMs: null,
  linkedAuditSeal: '',
});

const searchAnswer = {
  id: 'a1',
  role: 'assistant' as const,
  content: 'نعم [1].',
  streaming: false,
  webSearchPayload: {
    providerId: 'brave_search',
    providerDisplayName: 'Brave Search',
    response: {
      providerId: 'brave_search',
      shape: 'chunks',
      latencyMs: 1342,
      results: [
        { title: 'خبر', url: 'https://news.example/a', sourceHost: 'news.example', snippet: '' },
        { title: 'خطة', url: 'https://plan.example/b', sourceHost: 'plan.example', snippet: '' },
      ],
      chunks: [{ sourceUrl: 'https://news.example/a', text: 'نص' }],
    },
  },
};

const texts = (css: string) => [...document.querySelectorAll(css)].map((e) => e.textContent ?? '');

// Each case draws its values in the language of `t` and gives the texts drawn.
const CASES: [string, (t: TFunction, locale: string) => Promise<string[]>][] = [
  [
    'the audit vault row: its time and its risk',
    async (t, locale) => {
      core.extra.audit_vault_read_tail = () => [auditEntry];
      render(<AuditVaultModal t={t} locale={locale} onClose={() => {}} />);
      await screen.findByText('ai_chat.send');
      return texts('.audit-entry-pill__time, .audit-entry-pill__risk');
    },
  ],
  [
    'the interaction log row: its time and its direction',
    async (t, locale) => {
      core.extra.interaction_log_read_tail = () => [logRow];
      render(<InteractionLogModal t={t} locale={locale} exporterName="" onClose={() => {}} />);
      await until(() => document.querySelector('.audit-entry-pill__time') !== null, 'the row');
      return texts('.audit-entry-pill__time, .interaction-log-entry-pill__direction, .vault-modal__showing');
    },
  ],
  [
    'the interaction log row opened: who wrote it and what kind of text it is',
    async (t, locale) => {
      core.extra.interaction_log_read_tail = () => [logRow];
      render(<InteractionLogModal t={t} locale={locale} exporterName="" onClose={() => {}} />);
      await until(() => document.querySelector('.audit-entry-pill__head') !== null, 'the row');
      act(() => (document.querySelector('.audit-entry-pill__head') as HTMLButtonElement).click());
      const shownFor = (field: string) =>
        [...document.querySelectorAll('.vault-fields dt')].find((dt) => dt.textContent === t(`interactionLog.field.${field}`))?.nextElementSibling?.textContent ?? '';
      return [shownFor('actor'), shownFor('content_class')];
    },
  ],
  [
    'the telemetry pill: the readings\' names',
    async (t) => {
      render(<TelemetryHud t={t} profileId="p" onToggleHud={() => {}} />);
      return texts('.telemetry-pill__label');
    },
  ],
  [
    'a catalog card: the download\'s size, the context and the day the model was proven',
    async (t) => {
      render(<CatalogTab t={t} />);
      act(() => (document.querySelector('[data-tier="light"] .catalog-tier__header') as HTMLButtonElement).click());
      act(() => (document.querySelector('[data-model-id="phi4_mini_instruct"] .model-card__header') as HTMLButtonElement).click());
      const facts = [...document.querySelectorAll('[data-model-id="phi4_mini_instruct"] .model-card__facts dd')];
      // The size, the context, and the proof with its day (the memory and licence name things in their own words).
      return [facts[0].textContent ?? '', facts[2].textContent ?? '', facts[4].textContent ?? ''];
    },
  ],
  [
    'the lock screen drawn at start',
    async (_t, locale) => {
      core.withProfile('correct horse', { preferences: { locale } });
      try {
        const first = await bootLoaded();
        drawLockAtStart(first, await loadLocales([first.locale]));
        return texts('.lock-clock');
      } finally {
        adoptLockAtStart(document.createElement('div'));
        takeBoot();
      }
    },
  ],
  [
    'the idle dimmer over the lock screen',
    async (t, locale) => {
      render(<IdleDimmer t={t} locale={locale} onDismiss={() => {}} />);
      return texts('.idle-dimmer__time, .idle-dimmer__date');
    },
  ],
  [
    'the session drawer: when each chat was changed',
    async (t, locale) => {
      const at = (ms: number) => new Date(NOW.getTime() - ms).toISOString();
      sessionStore.update((s) => ({
        ...s,
        active: [
          { ...savedSession('1765000000000_aaaaaa', 'أ'), updatedAt: at(10_000), messageCount: 1 },
          { ...savedSession('1765000000001_bbbbbb', 'ب'), updatedAt: at(7 * 60_000), messageCount: 12 },
          { ...savedSession('1765000000002_cccccc', 'ج'), updatedAt: at(3 * 86_400_000) },
        ],
      }));
      render(<SessionDrawer t={t} open locale={locale} exporterName="" isStreaming={false} onAbort={() => {}} onClose={() => {}} />);
      return texts('.session-item__meta');
    },
  ],
  [
    'the web search summary',
    async (t) => {
      Element.prototype.scrollIntoView = () => {};
      render(<MessageList t={t} waiting={false} messages={[searchAnswer]} />);
      return texts('.pipeline-stage__summary').map((s) => s.replace('Brave Search', ''));
    },
  ],
  [
    'the consent gate: its progress and its tabs',
    async (t) => {
      render(<Consent t={t} onAccept={() => {}} />);
      return texts('.consent-progress, .consent-tab');
    },
  ],
  [
    'the inspector: the theme and the account',
    async (t) => {
      render(
        <Inspector t={t} open onToggle={() => {}} authLabel={accountText(t, 'signed_in_placeholder', 'عائشة')} themeMode="cold_chrome_blood" runtime={runtimeStore.get()} />,
      );
      // The account's card and the appearance's (the others tell the runtime, named in Latin letters).
      const cards = [...document.querySelectorAll('.inspector-card')].filter((c) => c.querySelector('h3')?.textContent === t('settings.appearance'));
      return [...texts('.inspector-card__auth'), ...cards.map((c) => c.querySelector('p')!.textContent ?? '')];
    },
  ],
  [
    'sizes and readings',
    async (_t, locale) => [
      formatBytes(locale, 79 * 1024 ** 3),
      formatBytes(locale, 512),
      formatReading(locale, 'disk', 79.04),
      formatReading(locale, 'cpu', 42.5),
      formatReading(locale, 'temperature', 61.2),
      // A model's count of parameters, as the runtime panel shows it.
      formatParameterCount(locale, '3.2B'),
    ],
  ],
  [
    'a catalog card being pulled: how far it is',
    async (t) => {
      try {
        render(<CatalogTab t={t} />);
        act(() => catalogView.update((s) => ({ ...s, pullingIds: ['phi4_mini_instruct'], pullProgress: { phi4_mini_instruct: 42 } })));
        act(() => (document.querySelector('[data-tier="light"] .catalog-tier__header') as HTMLButtonElement).click());
        return texts('[data-model-id="phi4_mini_instruct"] .model-card__header .badge');
      } finally {
        catalogView.reset();
      }
    },
  ],
  ['how sure the injection guard was', async (t) => [injectionDetail(t, 0.9123)]],
  [
    'the chat header: how many chats and document sets its drawers hold',
    async (t) => {
      try {
        corpusStore.update((s) => ({ ...s, corpora: ['أ', 'ب', 'ج'].map((title, i) => ({ id: `c${i}`, title }) as CorpusMeta) }));
        render(<ChatHeader t={t} profileId="p" sessionCount={12} choice={null} model={null} loaded={false} onOpenSessions={() => {}} onOpenDocs={() => {}} onReopenPicker={() => {}} />);
        return texts('.loquenta__count');
      } finally {
        corpusStore.reset();
      }
    },
  ],
  [
    'the privacy filter: how long a bypass may last, and the lengths offered',
    async (t) => {
      render(<BypassSection t={t} onOpen={() => {}} />);
      render(<DurationModal t={t} mode="pii_off" days={7} setDays={() => {}} onClose={() => {}} />);
      return [...texts('.privacy-filter__bypass > p.muted').slice(0, 1), ...texts('.privacy-reconsent-modal .privacy-option')];
    },
  ],
  [
    'the privacy filter: the sizes of the models it may fetch',
    async (t) => {
      render(<ScrubberSection t={t} status={{ gliner: false, presidio: false, deberta: false, regional: { NO: false, TH: false, AE: false, SG: false } }} onDurationModal={() => {}} />);
      // The sizes in the options' descriptions (around them, names such as the licence's).
      const sizes = texts('[data-option="gliner"] .muted, [data-option="presidio"] .muted').map((d) => d.match(/\(~[^)]*\)/)?.[0] ?? d);
      act(() => (document.querySelector('[data-option="gliner"]') as HTMLElement).click());
      // The size asked for the download, without the note in brackets after it.
      const asked = texts('.sidecar-consent-modal__facts li').slice(0, 1).map((li) => li.replace(/\([^)]*\)/g, ''));
      return [...sizes, ...asked];
    },
  ],
];

describe.each(['de', 'ar'])('in %s', (locale) => {
  const t = makeT(tables, locale);
  it.each(CASES)('%s', async (_name, draw) => {
    const shown = (await draw(t, locale)).map((s) => s.replace(/\s+/g, ' ').trim());
    expect(shown.length).toBeGreaterThan(0);
    for (const text of shown) {
      expect(text).not.toBe('');
      expect(text).not.toMatch(ENGLISH);
      if (locale === 'ar') {
        expect(text).not.toMatch(LATIN_DIGIT);
        expect(text.replace(/news\.example|plan\.example/g, '')).not.toMatch(/[A-Za-z]/);
      }
      // A decimal is written with a comma in German, and a share with a space before its sign.
      if (locale === 'de') expect(text).not.toMatch(/\d\.\d\s?(GB|MB|%|°)|\d%/);
    }
  });
});

describe('the account line', () => {
  it.each(['en', 'de', 'ar'])('in %s names the open profile, and nothing when it has no name', (locale) => {
    const t = makeT(tables, locale);
    expect(accountText(t, 'signed_in_placeholder', ' Ada ')).toBe('Ada');
    expect(accountText(t, 'signed_in_placeholder', '')).toBe('');
    expect(accountText(t, 'offline', 'Ada')).toBe(t('auth.status.offline'));
  });
});

// A model's count of parameters, as the runtime panel says it: shortened as
// the language shortens a large number, with the digits the runtime gave (the
// decimal point is none of them), and a text of another shape as it came.
describe('a model\'s count of parameters', () => {
  it.each([
    ['en', '3.2B', '3.2B'],
    ['de', '3.2B', '3,2 Mrd.'],
    ['ar', '3.2B', '٣٫٢ مليار'],
    ['en', '8.03b', '8.03B'],
    ['de', '137M', '137 Mio.'],
    ['ar', '1.5T', '١٫٥ ترليون'],
    ['en', '0.5B', '500M'],
    ['en', '70B', '70B'],
    ['en', 'about 7B', 'about 7B'],
  ])('in %s, %s reads %s', (locale, given, shown) => {
    expect(formatParameterCount(locale, given).replace(/\s+/g, ' ')).toBe(shown);
  });
});

// A count said in a sentence takes the language's form for that count: Arabic
// has one for one, for two, for three to ten and for eleven on, English one
// for one. Each surface draws `count` of what it counts and gives the text.
const COUNTED: Record<string, (t: TFunction, count: number) => string> = {
  'the session drawer\'s footer': (t, count) => {
    sessionStore.update((s) => ({ ...s, active: Array.from({ length: count }, (_, i) => savedSession(`${1765000000000 + i}_abcdef`, `${i}`)) }));
    render(<SessionDrawer t={t} open locale={localeOf(t)} exporterName="" isStreaming={false} onAbort={() => {}} onClose={() => {}} />);
    return texts('.session-drawer__footer')[0];
  },
  'a session drawer row: its messages': (t, count) => {
    sessionStore.update((s) => ({ ...s, active: [{ ...savedSession('1765000000000_aaaaaa', 'أ'), updatedAt: NOW.toISOString(), messageCount: count }] }));
    render(<SessionDrawer t={t} open locale={localeOf(t)} exporterName="" isStreaming={false} onAbort={() => {}} onClose={() => {}} />);
    return texts('.session-item__meta')[0].split(' · ')[1];
  },
  'the documents drawer\'s footer': (t, count) => {
    corpusStore.update((s) => ({ ...s, corpora: Array.from({ length: count }, (_, i) => ({ id: `c${i}`, title: `${i}`, embedModel: 'e' }) as CorpusMeta) }));
    render(<CorpusDrawer t={t} open locale={localeOf(t)} onClose={() => {}} />);
    return texts('.corpus-drawer__footer span')[0];
  },
  'the documents drawer\'s re-index pill: the chunks embedded so far': (t, count) => {
    corpusStore.update((s) => ({
      ...s,
      corpora: [{ id: 'c0', title: 'أ', embedModel: 'e' } as CorpusMeta],
      reindexingIds: ['c0'],
      reindexProgress: { c0: { docIndex: 2, docCount: 5, chunksEmbedded: count } },
    }));
    render(<CorpusDrawer t={t} open locale={localeOf(t)} onClose={() => {}} />);
    return texts('.reindex-pill__counter')[0];
  },
  'a corpus row: its documents and chunks': (t, count) => {
    corpusStore.update((s) => ({ ...s, corpora: [{ id: 'c0', title: 'أ', embedModel: 'e', docCount: count, chunkCount: count } as CorpusMeta] }));
    render(<CorpusDrawer t={t} open locale={localeOf(t)} onClose={() => {}} />);
    return texts('.corpus-item__counts')[0].split(' · ').slice(0, 2).join(' · ');
  },
  'a corpus row being re-indexed: the chunks embedded so far': (t, count) => {
    corpusStore.update((s) => ({
      ...s,
      corpora: [{ id: 'c0', title: 'أ', embedModel: 'e' } as CorpusMeta],
      reindexingIds: ['c0'],
      reindexProgress: { c0: { docIndex: 2, docCount: 5, chunksEmbedded: count } },
    }));
    render(<CorpusDrawer t={t} open locale={localeOf(t)} onClose={() => {}} />);
    return texts('.corpus-item__counts')[0];
  },
  'an answer\'s disclosure opened: the characters past its preview': (t, count) => {
    Element.prototype.scrollIntoView = () => {};
    const scrubDisclosure = { scrubbedText: 'x'.repeat(600 + count), rawCategoryCounts: { EMAIL: 1 }, activeLayers: ['global'], piiCount: 1 };
    render(<MessageList t={t} waiting={false} messages={[{ id: 'a1', role: 'assistant', content: 'x', streaming: false, scrubDisclosure }]} />);
    act(() => (document.querySelector('.scrub-disclosure__toggle') as HTMLButtonElement).click());
    return texts('.scrub-disclosure__body .muted')[0];
  },
  'a message\'s PII badge opened: what it found of one kind': (t, count) => {
    Element.prototype.scrollIntoView = () => {};
    const pii = { count, bypassed: false, categories: { private_email: count } };
    render(<MessageList t={t} waiting={false} messages={[{ id: 'u1', role: 'user', content: 'x', streaming: false, pii }]} />);
    act(() => (document.querySelector('.per-turn-pii-badge__pill') as HTMLButtonElement).click());
    return texts('.per-turn-pii-badge__breakdown li')[0];
  },
  'an answer\'s disclosure opened: what was held back of one kind': (t, count) => {
    Element.prototype.scrollIntoView = () => {};
    const scrubDisclosure = { scrubbedText: '[EMAIL_01]', rawCategoryCounts: { EMAIL: count }, activeLayers: ['global'], piiCount: count };
    render(<MessageList t={t} waiting={false} messages={[{ id: 'a1', role: 'assistant', content: 'x', streaming: false, scrubDisclosure }]} />);
    act(() => (document.querySelector('.scrub-disclosure__toggle') as HTMLButtonElement).click());
    return texts('.scrub-disclosure__body li')[0];
  },
  'a message\'s PII badge: what it found': (t, count) => {
    Element.prototype.scrollIntoView = () => {};
    const pii = { count, bypassed: false, categories: { private_email: count } };
    render(<MessageList t={t} waiting={false} messages={[{ id: 'u1', role: 'user', content: 'x', streaming: false, pii }]} />);
    return texts('.per-turn-pii-badge__pill')[0];
  },
  'an answer\'s disclosure: what was held back': (t, count) => {
    Element.prototype.scrollIntoView = () => {};
    const scrubDisclosure = { scrubbedText: '[EMAIL_01]', rawCategoryCounts: { EMAIL: count }, activeLayers: ['global'], piiCount: count };
    render(<MessageList t={t} waiting={false} messages={[{ id: 'a1', role: 'assistant', content: 'x', streaming: false, scrubDisclosure }]} />);
    return texts('.scrub-disclosure__toggle')[0];
  },
  'the custom patterns\' badge: the patterns turned on': (t, count) => {
    const pattern = (i: number): CustomPattern => ({ id: `p${i}`, name: `${i}`, category: 'custom_secret', regexSource: `a${i}`, regexHash: 'h', enabled: true });
    // One more pattern that is off, which the badge leaves out.
    const customPatterns = [...Array.from({ length: count }, (_, i) => pattern(i)), { ...pattern(count), enabled: false }];
    privacyStore.update((s) => ({ ...s, privacyFilter: { ...s.privacyFilter, customPatterns } }));
    render(<CustomPatternsSection t={t} />);
    return texts('.privacy-filter__section-header .badge')[0];
  },
  'a persona\'s prompt of `count` characters: its tokens and characters': (t, count) => {
    const prompt = 'x'.repeat(count);
    const persona: Persona = { ...BUILTIN_CATALOG[0], id: 'mine', displayName: 'أ', source: 'custom', filePath: '/p/mine.json', prompts: { planner: prompt, answerer: prompt, revoicer: prompt } };
    personaStore.update((s) => ({ ...s, registry: [...s.registry, persona] }));
    render(<PersonasModule t={t} />);
    act(() => (document.querySelector('[data-persona-id="mine"] .persona-card__header') as HTMLButtonElement).click());
    return texts('[data-persona-id="mine"] .persona-card__count')[0];
  },
  'the chat header\'s pill while the filter is off': (t, count) => {
    // Ends a minute short of `count` whole days from now, which is still `count` days.
    const end = Date.now() + count * ONE_DAY_MS - 60_000;
    privacyStore.update((s) => ({ ...s, privacyFilter: { ...s.privacyFilter, piiBypassEnabled: true, piiBypassExpiresAt: end, scrubberModel: PII_OFF } }));
    render(<ChatHeader t={t} profileId="p" sessionCount={0} choice={null} model="m" loaded onOpenSessions={() => {}} onOpenDocs={() => {}} onReopenPicker={() => {}} />);
    return texts('.privacy-filter-pill .loquenta__pill-text')[0];
  },
};

describe('counted texts, as drawn', () => {
  it.each<[string, string, number, string]>([
    ['the session drawer\'s footer', 'en', 1, '1 session'],
    ['the session drawer\'s footer', 'en', 3, '3 sessions'],
    ['the session drawer\'s footer', 'ar', 2, 'جلستان'],
    ['the session drawer\'s footer', 'ar', 3, '٣ جلسات'],
    ['the session drawer\'s footer', 'ar', 11, '١١ جلسة'],
    ['a session drawer row: its messages', 'en', 1, '1 message'],
    ['a session drawer row: its messages', 'ar', 2, 'رسالتان'],
    ['a session drawer row: its messages', 'ar', 4, '٤ رسائل'],
    ['the documents drawer\'s footer', 'en', 2, '2 corpora'],
    ['the documents drawer\'s footer', 'ar', 1, 'مجموعة واحدة'],
    ['the documents drawer\'s footer', 'ar', 3, '٣ مجموعات'],
    ['the documents drawer\'s re-index pill: the chunks embedded so far', 'en', 0, '2/5'],
    ['the documents drawer\'s re-index pill: the chunks embedded so far', 'en', 1, '2/5 · 1 chunk'],
    ['the documents drawer\'s re-index pill: the chunks embedded so far', 'ar', 2, '٢/٥ · مقطعان'],
    ['a corpus row: its documents and chunks', 'en', 1, '1 doc · 1 chunk'],
    ['a corpus row: its documents and chunks', 'en', 2, '2 docs · 2 chunks'],
    ['a corpus row: its documents and chunks', 'pl', 3, '3 dokumenty · 3 fragmenty'],
    ['a corpus row: its documents and chunks', 'pl', 5, '5 dokumentów · 5 fragmentów'],
    ['a corpus row: its documents and chunks', 'ar', 2, 'مستندان · مقطعان'],
    ['a corpus row being re-indexed: the chunks embedded so far', 'en', 1, 'Reindexing 2/5 · 1 chunk'],
    ['a corpus row being re-indexed: the chunks embedded so far', 'ar', 11, 'إعادة الفهرسة ٢/٥ · ١١ مقطعًا'],
    ['an answer\'s disclosure opened: the characters past its preview', 'en', 1, '1 char hidden'],
    ['an answer\'s disclosure opened: the characters past its preview', 'en', 40, '40 chars hidden'],
    ['an answer\'s disclosure opened: the characters past its preview', 'he', 1, 'תו אחד מוסתר'],
    ['an answer\'s disclosure opened: the characters past its preview', 'pl', 2, '2 znaki ukryte'],
    ['a message\'s PII badge opened: what it found of one kind', 'en', 1, 'Email addresses (1)'],
    ['a message\'s PII badge opened: what it found of one kind', 'ar', 12, 'عناوين البريد الإلكتروني (١٢)'],
    ['an answer\'s disclosure opened: what was held back of one kind', 'en', 1, 'Email address'],
    ['an answer\'s disclosure opened: what was held back of one kind', 'en', 3, 'Email address ×3'],
    ['an answer\'s disclosure opened: what was held back of one kind', 'ar', 12, 'عنوان البريد الإلكتروني ×١٢'],
    ['a message\'s PII badge: what it found', 'en', 1, '1 PII'],
    ['a message\'s PII badge: what it found', 'en', 3, '3 PII'],
    ['a message\'s PII badge: what it found', 'ar', 1, 'بيان شخصي واحد'],
    ['a message\'s PII badge: what it found', 'ar', 2, 'بيانان شخصيان'],
    ['a message\'s PII badge: what it found', 'ar', 3, '٣ بيانات شخصية'],
    ['a message\'s PII badge: what it found', 'ar', 11, '١١ بيانًا شخصيًا'],
    ['a message\'s PII badge: what it found', 'ar', 100, '١٠٠ بيان شخصي'],
    ['an answer\'s disclosure: what was held back', 'en', 1, '1 item redacted before sending — tap to review'],
    ['an answer\'s disclosure: what was held back', 'en', 3, '3 items redacted before sending — tap to review'],
    ['an answer\'s disclosure: what was held back', 'ar', 0, 'لم يُحجب أي عنصر قبل الإرسال — اضغط للمراجعة'],
    ['an answer\'s disclosure: what was held back', 'ar', 2, 'تم حجب عنصرين قبل الإرسال — اضغط للمراجعة'],
    ['an answer\'s disclosure: what was held back', 'ar', 3, 'تم حجب ٣ عناصر قبل الإرسال — اضغط للمراجعة'],
    ['an answer\'s disclosure: what was held back', 'ar', 12, 'تم حجب ١٢ عنصرًا قبل الإرسال — اضغط للمراجعة'],
    ['an answer\'s disclosure: what was held back', 'de', 1, '1 Element vor dem Senden geschwärzt – zum Prüfen tippen'],
    ['an answer\'s disclosure: what was held back', 'pl', 5, '5 elementów zamaskowanych przed wysłaniem — dotknij, aby sprawdzić'],
    ['the custom patterns\' badge: the patterns turned on', 'en', 0, '0 active'],
    ['the custom patterns\' badge: the patterns turned on', 'en', 1, '1 active'],
    ['the custom patterns\' badge: the patterns turned on', 'fr', 2, '2 actifs'],
    ['the custom patterns\' badge: the patterns turned on', 'ar', 1, 'نمط واحد نشط'],
    ['the custom patterns\' badge: the patterns turned on', 'ar', 4, '٤ أنماط نشطة'],
    ['the custom patterns\' badge: the patterns turned on', 'pl', 3, '3 aktywne'],
    ['a persona\'s prompt of `count` characters: its tokens and characters', 'en', 1, '1 token · 1 char'],
    ['a persona\'s prompt of `count` characters: its tokens and characters', 'en', 8, '2 tokens · 8 chars'],
    ['a persona\'s prompt of `count` characters: its tokens and characters', 'ar', 8, 'رمزان · ٨ أحرف'],
    ['a persona\'s prompt of `count` characters: its tokens and characters', 'ar', 44, '١١ رمزًا · ٤٤ حرفًا'],
    ['a persona\'s prompt of `count` characters: its tokens and characters', 'pl', 5, '2 tokeny · 5 znaków'],
    ['a persona\'s prompt of `count` characters: its tokens and characters', 'de', 4, '1 Token · 4 Zeichen'],
    ['the chat header\'s pill while the filter is off', 'en', 1, 'PII off — 1 day remaining'],
    ['the chat header\'s pill while the filter is off', 'en', 3, 'PII off — 3 days remaining'],
    ['the chat header\'s pill while the filter is off', 'ar', 2, 'PII متوقف — المتبقي يومان'],
    ['the chat header\'s pill while the filter is off', 'ar', 7, 'PII متوقف — المتبقي ٧ أيام'],
    ['the chat header\'s pill while the filter is off', 'ar', 14, 'PII متوقف — المتبقي ١٤ يومًا'],
  ])('%s in %s, for %d, reads %s', (surface, locale, count, expected) => {
    expect(COUNTED[surface](makeT(tables, locale), count).replace(/\s+/g, ' ').trim()).toBe(expected);
  });
});
