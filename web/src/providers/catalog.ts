// The external providers the window can talk to: connection facts for the
// info views, the model menus and the route resolution. Fixed data, the same
// for every profile; the core keeps its own host list for the requests.
import { formatNumber } from '../i18n/format';

export interface ExternalPricing {
  inputPerMillionTokensUsd: number;
  outputPerMillionTokensUsd: number;
  cachedInputPerMillionTokensUsd?: number;
  asOfDate: string;
  promo?: {
    inputPerMillionTokensUsd: number;
    outputPerMillionTokensUsd: number;
    cachedInputPerMillionTokensUsd: number;
    endsAt: string;
  };
}

export type VerificationStatus = 'confirmed' | 'community_pending';

export interface ExternalModel {
  modelId: string;
  displayName: string;
  contextWindowTokens: number;
  maxOutputTokens: number;
  pricing?: ExternalPricing;
  pricingUnavailableNote?: string;
  supportsThinking: boolean;
  verificationStatus?: VerificationStatus;
  releaseDate: string;
  notes: string;
}

export interface SearchTier {
  freeCallsPerMonth: number;
  qpsLimit?: number;
  paidStartingRateUsd: string;
  paidRateNote: string;
}

export interface ExternalProvider {
  id: string;
  displayName: string;
  scope: 'chat' | 'search';
  endpoint: string;
  authStyle: 'bearer' | 'header_x_api_key';
  adapterKind?: 'anthropic_messages' | 'openai_compatible';
  searchAdapterKind?: 'brave_search' | 'tavily';
  streamingPath: string;
  asOfDate: string;
  docsUrl: string;
  models: ExternalModel[];
  searchTier?: SearchTier;
}

// One model per row: id, name, context, max output, [input, output, cached?]
// or null, thinking, verification (undefined = confirmed), notes.
type Row = [string, string, number, number, [number, number, number?] | null, boolean, VerificationStatus | undefined, string];

function models(asOf: string, rows: Row[], unpriced: Record<string, string> = {}): ExternalModel[] {
  return rows.map(([modelId, displayName, ctx, maxOut, price, thinking, verification, notes]) => {
    const m: ExternalModel = {
      modelId,
      displayName,
      contextWindowTokens: ctx,
      maxOutputTokens: maxOut,
      supportsThinking: thinking,
      releaseDate: asOf,
      notes,
    };
    if (price) {
      m.pricing = { inputPerMillionTokensUsd: price[0], outputPerMillionTokensUsd: price[1], asOfDate: asOf };
      if (price[2] !== undefined) m.pricing.cachedInputPerMillionTokensUsd = price[2];
    } else if (unpriced[modelId]) {
      m.pricingUnavailableNote = unpriced[modelId];
    }
    if (verification) m.verificationStatus = verification;
    return m;
  });
}

const D = '2026-05-29';
const CP = 'community_pending' as const;

function chat(
  id: string,
  displayName: string,
  host: string,
  basePath: string,
  streamingPath: string,
  asOfDate: string,
  docsUrl: string,
  list: ExternalModel[],
): ExternalProvider {
  return {
    id,
    displayName,
    scope: 'chat',
    endpoint: `https://${host}${basePath}`,
    authStyle: id === 'claude' ? 'header_x_api_key' : 'bearer',
    adapterKind: id === 'claude' ? 'anthropic_messages' : 'openai_compatible',
    streamingPath,
    asOfDate,
    docsUrl,
    models: list,
  };
}

const googleNote = 'Pending final pricing capture and community chat verification.';

export const EXTERNAL_PROVIDERS: readonly ExternalProvider[] = [
  chat('claude', 'Claude', 'api.anthropic.com', '', '/v1/messages', D, 'https://docs.anthropic.com/en/api/messages', models(D, [
    ['claude-opus-4-8', 'Claude Opus 4.8', 1000000, 128000, [5, 25, 0.5], true, undefined, 'Most capable Claude option in the refreshed catalog. Adaptive thinking and vision capable.'],
    ['claude-opus-4-7', 'Claude Opus 4.7', 1000000, 128000, [5, 25, 0.5], true, undefined, 'Flagship. Cache write rates: $6.25/1M for 5m, $10.00/1M for 1h.'],
    ['claude-sonnet-4-6', 'Claude Sonnet 4.6', 1000000, 64000, [3, 15, 0.3], true, undefined, 'Recommended default for most production use cases.'],
    ['claude-haiku-4-5-20251001', 'Claude Haiku 4.5', 200000, 64000, [1, 5, 0.1], true, undefined, 'Fast + budget. Best for high-volume production workloads.'],
  ])),
  chat('deepseek', 'DeepSeek', 'api.deepseek.com', '', '/v1/chat/completions', D, 'https://api-docs.deepseek.com/', [
    ...models(D, [
      ['deepseek-v4-flash', 'DeepSeek V4 Flash', 1000000, 65536, [0.14, 0.28, 0.0028], true, undefined, "Cheap fast workhorse. Thinking + non-thinking modes. `deepseek-chat` compatibility alias maps to this model's non-thinking mode."],
    ]),
    ...models(D, [
      ['deepseek-v4-pro', 'DeepSeek V4 Pro', 1000000, 65536, [1.74, 3.48, 0.0145], true, undefined, 'Reasoning specialist. 75% launch promo until 2026-05-31 15:59 UTC.'],
    ]).map((m) => ({
      ...m,
      pricing: {
        ...m.pricing!,
        promo: { inputPerMillionTokensUsd: 0.435, outputPerMillionTokensUsd: 0.87, cachedInputPerMillionTokensUsd: 0.003625, endsAt: '2026-05-31T15:59:00Z' },
      },
    })),
  ]),
  chat('kimi', 'Kimi', 'api.moonshot.ai', '', '/v1/chat/completions', D, 'https://platform.moonshot.ai/docs', models(D, [
    ['kimi-k2.6', 'Kimi K2.6', 262144, 32768, [0.95, 4, 0.16], true, undefined, 'Latest Kimi model. Supports text, image, video input, thinking/non-thinking modes, tools, JSON, partial mode, context caching, and internet search.'],
    ['kimi-k2.5', 'Kimi K2.5', 262144, 32768, [0.6, 3, 0.1], true, undefined, 'Previous K2 generation. Supports text, image, video input, thinking/non-thinking modes, tools, JSON, partial mode, context caching, and internet search.'],
    ['moonshot-v1-128k', 'Moonshot V1 128K', 131072, 8192, [2, 5], false, undefined, 'Explicit fixed-price Moonshot V1 long-context option.'],
  ])),
  chat('openai', 'OpenAI', 'api.openai.com', '/v1', '/chat/completions', D, 'https://platform.openai.com/docs/api-reference/chat', models(D, [
    ['gpt-5.5', 'GPT-5.5', 1050000, 128000, [5, 30, 0.5], true, CP, 'Current flagship GPT option. Long-context pricing may apply above 272k input tokens.'],
    ['gpt-5.5-pro', 'GPT-5.5 Pro', 1050000, 128000, [30, 180], true, CP, 'Highest-capability GPT option; may be better suited to background or longer-running workflows.'],
    ['gpt-5.4', 'GPT-5.4', 1050000, 128000, [2.5, 15, 0.25], true, CP, 'Lower-cost frontier alternate. Long-context pricing may apply above 272k input tokens.'],
    ['gpt-5.4-mini', 'GPT-5.4 Mini', 400000, 128000, [0.75, 4.5, 0.075], true, CP, 'Cost-balanced GPT option for high-volume use.'],
    ['gpt-5.4-nano', 'GPT-5.4 Nano', 400000, 128000, [0.2, 1.25, 0.02], true, CP, 'Cheapest GPT-5.4-class option in the curated set.'],
  ])),
  chat('mistral_ai', 'Mistral AI', 'api.mistral.ai', '/v1', '/chat/completions', D, 'https://docs.mistral.ai/api/', models(D, [
    ['mistral-small-2603', 'Mistral Small 4', 262144, 32768, [0.15, 0.6], true, undefined, 'Default Mistral option. Explicit id preferred over latest aliases.'],
    ['mistral-medium-2508', 'Mistral Medium 3.5', 131072, 32768, null, false, undefined, 'Current frontier Mistral option from the captured model list. Use the explicit current id instead of older aliases.'],
    ['mistral-large-2512', 'Mistral Large 3', 262144, 32768, [0.5, 1.5], false, undefined, 'Stronger general model option.'],
    ['devstral-2512', 'Devstral 2', 262144, 32768, [0.4, 2], false, undefined, 'Code-agent focused model.'],
    ['codestral-2508', 'Codestral', 256000, 32768, [0.3, 0.9], false, undefined, 'Code generation and completion alternate.'],
  ], { 'mistral-medium-2508': 'Pending official price row capture' })),
  chat('together_ai', 'Together AI', 'api.together.xyz', '/v1', '/chat/completions', D, 'https://docs.together.ai/reference/chat-completions-1', models(D, [
    ['openai/gpt-oss-20b', 'OpenAI GPT-OSS 20B', 131072, 32768, [0.05, 0.2], true, undefined, 'Default Together option. Live non-stream and stream probes passed.'],
    ['openai/gpt-oss-120b', 'OpenAI GPT-OSS 120B', 131072, 32768, [0.15, 0.6], true, undefined, 'Larger GPT-OSS option.'],
    ['moonshotai/Kimi-K2.6', 'Kimi K2.6 FP4', 262144, 32768, [1.2, 4.5, 0.2], false, undefined, 'Together-hosted Kimi K2.6 route.'],
    ['Qwen/Qwen3.5-9B', 'Qwen3.5 9B FP8', 262144, 32768, [0.1, 0.15], false, undefined, 'Low-cost long-context option.'],
    ['meta-llama/Llama-3.3-70B-Instruct-Turbo', 'Llama 3.3 70B Instruct Turbo', 131072, 32768, [0.88, 0.88], false, undefined, 'Meta Llama 70B FP8 route.'],
  ])),
  chat('cerebras', 'Cerebras', 'api.cerebras.ai', '/v1', '/chat/completions', D, 'https://inference-docs.cerebras.ai/api-reference/chat-completions', models('2026-05-30', [
    ['gpt-oss-120b', 'GPT OSS 120B', 131072, 32768, [0.35, 0.75], true, undefined, 'Live non-stream and stream probes passed. Reasoning text observed.'],
    ['zai-glm-4.7', 'Z.AI GLM 4.7', 131072, 32768, [2.25, 2.75], true, undefined, 'App smoke passed after the empty assistant-message sanitizer landed. Pricing from account-visible Cerebras pricing screenshot.'],
  ])),
  chat('google_ai_studio', 'Google AI Studio', 'generativelanguage.googleapis.com', '/v1beta/openai', '/chat/completions', '2026-05-31', 'https://ai.google.dev/gemini-api/docs/openai', models(D, [
    ['gemini-2.5-flash', 'Gemini 2.5 Flash', 1048576, 65536, null, true, CP, 'Model-list snapshot confirmed this id. Google docs list 1,048,576 input tokens and 65,536 output tokens for Gemini 2.5 Flash.'],
    ['gemini-2.5-pro', 'Gemini 2.5 Pro', 1048576, 65536, null, true, CP, 'Model-list snapshot confirmed this id. Google docs list 1,048,576 input tokens and 65,536 output tokens for Gemini 2.5 Pro.'],
    ['gemini-2.0-flash', 'Gemini 2.0 Flash', 1048576, 8192, null, true, CP, 'Model-list snapshot confirmed this id. Google docs list Gemini 2.0 Flash with a 1M input token limit and 8,192 output token limit.'],
    ['gemini-3.1-flash-lite', 'Gemini 3.1 Flash Lite', 1048576, 65536, null, true, CP, 'Model-list snapshot confirmed this id. Community chat verification is pending.'],
    ['gemini-3.5-flash', 'Gemini 3.5 Flash', 1048576, 65536, null, true, CP, 'Model-list snapshot confirmed this id. Community chat verification is pending.'],
  ], {
    'gemini-2.5-flash': googleNote,
    'gemini-2.5-pro': googleNote,
    'gemini-2.0-flash': googleNote,
    'gemini-3.1-flash-lite': googleNote,
    'gemini-3.5-flash': googleNote,
  })),
  chat('xai', 'xAI', 'api.x.ai', '/v1', '/chat/completions', '2026-05-31', 'https://docs.x.ai/docs/api-reference', models('2026-05-31', [
    ['grok-4.3', 'Grok 4.3', 1000000, 65536, [1.25, 2.5, 0.2], true, CP, 'Current xAI docs recommend Grok 4.3 for general chat. Connector authentication passed; community chat verification is pending.'],
    ['grok-4', 'Grok 4', 256000, 65536, null, true, CP, 'Connector authentication passed with this id; community chat verification is pending.'],
  ], { 'grok-4': 'Legacy/alias pricing varies by region and context length.' })),
  chat('nvidia_build', 'NVIDIA Build', 'integrate.api.nvidia.com', '/v1', '/chat/completions', D, 'https://docs.api.nvidia.com/nim/reference/', models('2026-05-30', [
    ['meta/llama-3.3-70b-instruct', 'Llama 3.3 70B Instruct', 131072, 32768, [0.9, 0.9, 0.45], false, undefined, 'Default NVIDIA option. Live non-stream and stream probes passed. Pricing source: PricePerToken snapshot.'],
    ['nvidia/llama-3.3-nemotron-super-49b-v1.5', 'Nemotron Super 49B v1.5', 131072, 32768, [0.1, 0.4], true, undefined, 'NVIDIA-native reasoning/instruct candidate. Live app smoke passed. Pricing source: PricePerToken snapshot.'],
  ])),
  chat('openrouter', 'OpenRouter', 'openrouter.ai', '/api/v1', '/chat/completions', D, 'https://openrouter.ai/docs/api-reference/chat-completion', models(D, [
    ['openai/gpt-4o-mini', 'OpenAI GPT-4o Mini', 128000, 16384, [0.15, 0.6, 0.075], false, undefined, 'Default OpenRouter option. Live non-stream and stream probes passed.'],
    ['qwen/qwen3.7-max', 'Qwen3.7 Max', 1000000, 65536, [1.25, 3.75, 0.25], true, undefined, 'Curated long-context reasoning option.'],
    ['google/gemini-3.5-flash', 'Google Gemini 3.5 Flash', 1048576, 65536, [1.5, 9, 0.15], true, undefined, 'Curated multimodal long-context option through OpenRouter.'],
  ])),
  chat('groq', 'Groq', 'api.groq.com', '/openai/v1', '/chat/completions', D, 'https://console.groq.com/docs/api-reference', models(D, [
    ['llama-3.3-70b-versatile', 'Llama 3.3 70B Versatile', 131072, 32768, [0.59, 0.79], false, undefined, 'Default Groq option. Live non-stream and stream probes passed.'],
    ['openai/gpt-oss-120b', 'GPT OSS 120B', 131072, 32768, [0.15, 0.6], true, undefined, 'Reasoning-capable Groq route.'],
    ['openai/gpt-oss-20b', 'GPT OSS 20B', 131072, 32768, [0.075, 0.3], true, undefined, 'Lower-cost reasoning-capable Groq route.'],
  ])),
  {
    id: 'brave_search',
    displayName: 'Brave Search',
    scope: 'search',
    endpoint: 'https://api.search.brave.com',
    authStyle: 'header_x_api_key',
    searchAdapterKind: 'brave_search',
    streamingPath: '',
    asOfDate: '2026-05-10',
    docsUrl: 'https://api-dashboard.search.brave.com/app/documentation',
    models: [],
    searchTier: {
      freeCallsPerMonth: 2000,
      qpsLimit: 1,
      paidStartingRateUsd: '$5 per 1,000 requests',
      paidRateNote: 'Includes $5 monthly free credit, up to 50 QPS.',
    },
  },
  {
    id: 'tavily_search',
    displayName: 'Tavily',
    scope: 'search',
    endpoint: 'https://api.tavily.com',
    authStyle: 'bearer',
    searchAdapterKind: 'tavily',
    streamingPath: '',
    asOfDate: '2026-05-10',
    docsUrl: 'https://docs.tavily.com/',
    models: [],
    searchTier: {
      freeCallsPerMonth: 1000,
      paidStartingRateUsd: '$0.008 per credit',
      paidRateNote: '1 credit per basic search. Monthly plans from $0.0075/credit.',
    },
  },
];

export const CHAT_PROVIDERS: readonly ExternalProvider[] = EXTERNAL_PROVIDERS.filter((p) => p.scope === 'chat');
export const SEARCH_PROVIDERS: readonly ExternalProvider[] = EXTERNAL_PROVIDERS.filter((p) => p.scope === 'search');

export function providerById(id: string): ExternalProvider | undefined {
  return EXTERNAL_PROVIDERS.find((p) => p.id === id);
}

export function verificationStatusOf(m: ExternalModel): VerificationStatus {
  return m.verificationStatus ?? 'confirmed';
}

// In US dollars as the chosen language writes them: whole dollars without
// decimals, four decimals below a cent, else two.
export function formatPrice(usd: number, locale: string): string {
  const decimals = Number.isInteger(usd) ? 0 : usd < 0.01 ? 4 : 2;
  return formatNumber(locale, usd, { style: 'currency', currency: 'USD', minimumFractionDigits: decimals, maximumFractionDigits: decimals });
}
