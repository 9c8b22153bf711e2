import { describe, expect, it } from 'vitest';
import { CHAT_PROVIDERS, EXTERNAL_PROVIDERS, SEARCH_PROVIDERS, formatPrice, providerById, verificationStatusOf } from './catalog';

// The catalog's providers and models, in menu order, as shipped.
const EXPECTED: Record<string, string[]> = {
  claude: ['claude-opus-4-8', 'claude-opus-4-7', 'claude-sonnet-4-6', 'claude-haiku-4-5-20251001'],
  deepseek: ['deepseek-v4-flash', 'deepseek-v4-pro'],
  kimi: ['kimi-k2.6', 'kimi-k2.5', 'moonshot-v1-128k'],
  openai: ['gpt-5.5', 'gpt-5.5-pro', 'gpt-5.4', 'gpt-5.4-mini', 'gpt-5.4-nano'],
  mistral_ai: ['mistral-small-2603', 'mistral-medium-2508', 'mistral-large-2512', 'devstral-2512', 'codestral-2508'],
  together_ai: ['openai/gpt-oss-20b', 'openai/gpt-oss-120b', 'moonshotai/Kimi-K2.6', 'Qwen/Qwen3.5-9B', 'meta-llama/Llama-3.3-70B-Instruct-Turbo'],
  cerebras: ['gpt-oss-120b', 'zai-glm-4.7'],
  google_ai_studio: ['gemini-2.5-flash', 'gemini-2.5-pro', 'gemini-2.0-flash', 'gemini-3.1-flash-lite', 'gemini-3.5-flash'],
  xai: ['grok-4.3', 'grok-4'],
  nvidia_build: ['meta/llama-3.3-70b-instruct', 'nvidia/llama-3.3-nemotron-super-49b-v1.5'],
  openrouter: ['openai/gpt-4o-mini', 'qwen/qwen3.7-max', 'google/gemini-3.5-flash'],
  groq: ['llama-3.3-70b-versatile', 'openai/gpt-oss-120b', 'openai/gpt-oss-20b'],
};

const model = (p: string, m: string) => providerById(p)!.models.find((x) => x.modelId === m)!;

describe('external provider catalog', () => {
  it('lists the twelve chat providers with their models, then the two search providers', () => {
    expect(CHAT_PROVIDERS.map((p) => [p.id, p.models.map((m) => m.modelId)])).toEqual(Object.entries(EXPECTED));
    expect(SEARCH_PROVIDERS.map((p) => p.id)).toEqual(['brave_search', 'tavily_search']);
    expect(EXTERNAL_PROVIDERS.map((p) => p.id)).toEqual([...Object.keys(EXPECTED), 'brave_search', 'tavily_search']);
    for (const p of CHAT_PROVIDERS) {
      expect(p.adapterKind).toBe(p.id === 'claude' ? 'anthropic_messages' : 'openai_compatible');
      expect(p.endpoint).toMatch(/^https:\/\/[a-z.]+/);
    }
    expect(providerById('openai')!.endpoint).toBe('https://api.openai.com/v1');
    expect(providerById('claude')!.streamingPath).toBe('/v1/messages');
    expect(providerById('groq')!.endpoint.endsWith('/openai/v1')).toBe(true);
  });

  it('carries prices, promos, missing-price notes and verification as listed', () => {
    expect(model('claude', 'claude-opus-4-8').pricing).toMatchObject({ inputPerMillionTokensUsd: 5, outputPerMillionTokensUsd: 25, cachedInputPerMillionTokensUsd: 0.5 });
    expect(model('kimi', 'moonshot-v1-128k').pricing!.cachedInputPerMillionTokensUsd).toBeUndefined();
    expect(model('deepseek', 'deepseek-v4-pro').pricing!.promo).toEqual({
      inputPerMillionTokensUsd: 0.435, outputPerMillionTokensUsd: 0.87, cachedInputPerMillionTokensUsd: 0.003625, endsAt: '2026-05-31T15:59:00Z',
    });
    const gemini = model('google_ai_studio', 'gemini-2.5-pro');
    expect(gemini.pricing).toBeUndefined();
    expect(gemini.pricingUnavailableNote).toBe('Pending final pricing capture and community chat verification.');
    expect(verificationStatusOf(gemini)).toBe('community_pending');
    expect(verificationStatusOf(model('claude', 'claude-sonnet-4-6'))).toBe('confirmed');
    expect(model('mistral_ai', 'mistral-medium-2508').pricingUnavailableNote).toBe('Pending official price row capture');
    expect(model('xai', 'grok-4.3').pricing!.asOfDate).toBe('2026-05-31');
    expect(model('cerebras', 'gpt-oss-120b').pricing!.asOfDate).toBe('2026-05-30');
    expect(model('groq', 'openai/gpt-oss-120b').displayName).toBe('GPT OSS 120B');
    expect(model('together_ai', 'openai/gpt-oss-120b').displayName).toBe('OpenAI GPT-OSS 120B');
  });

  it.each([
    [5, '$5'], [25, '$25'], [0.5, '$0.50'], [0.14, '$0.14'], [0.28, '$0.28'], [0.0028, '$0.0028'],
    [0.003625, '$0.0036'], [0.075, '$0.08'], [1.74, '$1.74'], [0.01, '$0.01'],
  ])('formats %s as %s', (usd, text) => {
    expect(formatPrice(usd, 'en')).toBe(text);
  });

  it.each([
    ['de', 0.5, '0,50 $'],
    ['ar', 1.74, '\u200f١٫٧٤ US$'],
  ])('in %s formats %s as %s', (locale, usd, text) => {
    expect(formatPrice(usd, locale).replace(/\s/g, ' ')).toBe(text);
  });
});
