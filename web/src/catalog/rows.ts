// The curated model catalog: every row, its connector record and its tier.
// Built once at start; nothing here changes at run time.

export const HUB_WEB = 'https://huggingface.co';
const HUB_SHORT = 'hf.co';

export const TIERS = [
  'light', 'medium', 'heavy', 'superheavy', 'regional', 'privacy', 'embedding', 'utility', 'dataset', 'base', 'zarn_pii',
] as const;
export type Tier = (typeof TIERS)[number];

export type RuntimeStatus = 'ollama_ready' | 'hf_manual' | 'gguf_manual' | 'sidecar' | 'deferred' | 'provider';

export interface CatalogConnector {
  catalogId: string;
  role: string;
  proofStatus: string;
  licenseStatus: 'commercial_open' | 'gated_terms_required' | 'unknown';
  runtimeStatus: RuntimeStatus;
  cardAction: string;
  sizeTier: string;
  disabledReasons: string[];
  warnings: string[];
  lastProofDate?: string;
  hfRepoId?: string;
  ggufRepoId?: string;
}

export interface CatalogRow {
  id: string;
  tier: Tier;
  displayName: string;
  runtime: 'ollama' | 'sidecar';
  registryId: string;
  sourceUrl: string;
  licenseUrl: string;
  licenseProvenance: { family: string; canonicalUrl: string; textSha256: string; commercialUse: 'open' };
  approximateDownload: string;
  contextLength: string;
  hardwareKey: string;
  summaryKey: string;
  intendedUseKey: string;
  statusKey: string;
  primaryLanguages: string[];
  secondaryLanguages: string[];
  connector: CatalogConnector;
}

const LICENSE_URLS: Record<string, string> = {
  mit: 'https://opensource.org/license/mit',
  apache_2_0: 'https://www.apache.org/licenses/LICENSE-2.0',
};

// One source line per row. fetch: 'pull' (runtime pull), 'gguf' (GGUF sync),
// 'hub' (hub download) or a card action for information-only rows.
interface Src {
  id: string;
  tier: Tier;
  name: string;
  fetch: 'pull' | 'gguf' | 'hub' | 'info';
  heavy?: boolean;
  reg: string;
  hf?: string;
  gguf?: string;
  size: string;
  license?: string;
  status: string;
  reasons?: string[];
  action?: string;
  rt?: RuntimeStatus;
  proof?: string;
  ctx?: string;
  hw?: string;
  role?: string;
  langs?: [string[], string[]];
  noConnector?: boolean;
}

const EU24 = ['bg', 'cs', 'da', 'de', 'el', 'en', 'es', 'et', 'fi', 'fr', 'ga', 'hr', 'hu', 'it', 'lt', 'lv', 'mt', 'nl', 'pl', 'pt', 'ro', 'sk', 'sl', 'sv', 'ca'];
const HW = (s: string) => `${HUB_SHORT}/${s}`;
const W = ['hardware_warning'];

const SOURCE_MAIN: Src[] = [
  { id: 'phi4_mini_instruct', tier: 'light', name: 'Phi-4 Mini Instruct', fetch: 'pull', reg: 'phi4-mini', size: '~2.5 GB', license: 'mit', status: 'runtime_proven', ctx: '128K tokens', langs: [['en', 'zh', 'de', 'fr', 'es', 'it', 'pt', 'ja', 'ko', 'th'], ['ar', 'cs', 'da', 'nl', 'fi', 'hu', 'nb', 'pl', 'ru', 'sv', 'tr', 'uk']] },
  { id: 'qwen2_5_coder_1_5b', tier: 'light', name: 'Qwen2.5-Coder 1.5B', fetch: 'pull', reg: 'qwen2.5-coder:1.5b', size: '1-2 GB', status: 'runtime_proven', ctx: '32K tokens', langs: [['code', 'en'], ['zh']] },
  { id: 'qwen2_5_coder_7b', tier: 'medium', name: 'Qwen2.5-Coder 7B', fetch: 'pull', reg: 'qwen2.5-coder:7b', size: '4-6 GB', status: 'runtime_proven', reasons: W, ctx: '128K tokens', langs: [['code', 'en'], ['zh']] },
  { id: 'deepseek_r1_distill_qwen_7b', tier: 'medium', name: 'DeepSeek-R1 Distill Qwen 7B', fetch: 'pull', reg: 'deepseek-r1:7b', size: '4-6 GB', license: 'mit', status: 'runtime_proven', reasons: W, ctx: '128K tokens', langs: [['en', 'zh'], []] },
  { id: 'qwen3_8b', tier: 'medium', name: 'Qwen3 8B', fetch: 'pull', reg: 'qwen3:8b', size: '~5.2 GB', status: 'runtime_proven', reasons: W, ctx: '40K tokens', langs: [['multilingual', 'en', 'zh'], []] },
  { id: 'mistral_nemo_12b_instruct', tier: 'medium', name: 'Mistral Nemo 12B Instruct', fetch: 'pull', reg: 'mistral-nemo:12b', size: '~7.1 GB', status: 'runtime_proven', reasons: W, ctx: '128K tokens', langs: [['en', 'fr', 'de', 'es', 'it', 'pt'], ['zh', 'ja', 'ko', 'ar', 'hi']] },
  { id: 'qwen2_5_coder_14b', tier: 'heavy', name: 'Qwen2.5-Coder 14B', fetch: 'pull', heavy: true, reg: 'qwen2.5-coder:14b', size: '8-10 GB', status: 'runtime_proven', reasons: W, ctx: '128K tokens', langs: [['code', 'en'], ['zh']] },
  { id: 'deepseek_r1_14b', tier: 'heavy', name: 'DeepSeek-R1 14B', fetch: 'pull', heavy: true, reg: 'deepseek-r1:14b', size: '8-10 GB', license: 'mit', status: 'runtime_proven', reasons: W, ctx: '128K tokens', langs: [['en', 'zh'], []] },
  { id: 'lucie_7b_instruct_v1_1', tier: 'light', name: 'Lucie 7B Instruct v1.1', fetch: 'gguf', reg: 'OpenLLM-France/Lucie-7B-Instruct-v1.1', hf: 'same', gguf: HW('mradermacher/Lucie-7B-Instruct-v1.1-GGUF'), size: '~3.79 GB (Q4_K_M GGUF)', status: 'runtime_proven', ctx: '32K tokens', langs: [['fr'], ['en', 'de', 'es', 'it']] },
  { id: 'normistral_11b_thinking', tier: 'heavy', name: 'NorMistral 11B Thinking', fetch: 'pull', heavy: true, reg: 'LTG/normistral-11b-thinking', size: '~22 GB (full BF16 via Ollama)', status: 'runtime_proven', reasons: W, ctx: '32K tokens', langs: [['nb'], ['en']] },
  { id: 'jais_adapted_70b_chat', tier: 'superheavy', name: 'Jais Adapted 70B Chat', fetch: 'info', action: 'show_deferred_power_user', rt: 'hf_manual', proof: 'pass_download_show_delete', reg: 'inceptionai/jais-adapted-70b-chat', size: '~290 GB (BF16, 29 shards)', status: 'runtime_proven', reasons: W, ctx: '4K tokens', langs: [['ar', 'en'], []] },
  { id: 'jais_family_30b_chat', tier: 'superheavy', name: 'Jais Family 30B Chat', fetch: 'hub', reg: 'inceptionai/jais-family-30b-16k', hf: 'same', size: '~18 GB (4bit, 13 shards)', status: 'runtime_proven', reasons: ['hardware_warning', 'approval_required'], ctx: '16K tokens', langs: [['ar', 'en'], []] },
  { id: 'sea_lion_v3_70b_it', tier: 'superheavy', name: 'Llama SEA-LION v3 70B IT', fetch: 'info', action: 'show_deferred_power_user', rt: 'hf_manual', proof: 'pass_download_show_delete', reg: 'aisingapore/Llama-SEA-LION-v3-70B-IT', size: '~140 GB (BF16, 30 shards)', status: 'runtime_proven', reasons: W, ctx: '128K tokens', langs: [['en', 'id', 'th', 'vi', 'ms', 'ta'], ['fil', 'my', 'km', 'lo']] },
  { id: 'openai_privacy_filter', tier: 'privacy', name: 'OpenAI Privacy Filter', fetch: 'info', action: 'show_info_only', rt: 'sidecar', proof: 'pass_download_delete', reg: 'openai/privacy-filter', size: '~13.8 GB (mxfp4 quantized) · ~28 GB if dequantized to bf16 on rigs without Triton kernels', status: 'coming_in_v1_1', reasons: ['phase_not_implemented', 'hardware_warning'], ctx: 'NER token-level', hw: 'privacy', role: 'classifier', langs: [['en'], []] },
  { id: 'gliner_multi_pii_v1', tier: 'privacy', name: 'GLiNER Multi PII v1', fetch: 'info', action: 'show_info_only', rt: 'sidecar', proof: 'pass_download_delete', reg: 'urchade/gliner_multi_pii-v1', size: '~1.2 GB model · ~2.15 GB cache after first load', status: 'utility_artifact', ctx: 'NER token-level', hw: 'privacy', role: 'classifier', langs: [['multilingual'], []] },
  { id: 'microsoft_presidio', tier: 'privacy', name: 'Microsoft Presidio', fetch: 'info', action: 'show_info_only', rt: 'sidecar', proof: 'pass_package_delete', reg: 'pip:presidio_analyzer', license: 'mit', size: '~50 MB framework · ~510 MB after spaCy en_core_web_lg load', status: 'utility_artifact', ctx: 'NER token-level', hw: 'privacy', role: 'classifier', langs: [['en'], []] },
  { id: 'protectai_deberta_prompt_injection_v2', tier: 'privacy', name: 'ProtectAI DeBERTa Prompt Injection v2', fetch: 'info', action: 'show_info_only', rt: 'sidecar', proof: 'pass_download_delete', reg: 'protectai/deberta-v3-base-prompt-injection-v2', size: '~1.5 GB model · ~1.40 GB cache (ONNX variant) after first load', status: 'utility_artifact', ctx: '512 tokens', hw: 'privacy', role: 'classifier', langs: [['en'], []] },
];

const ZARN_PII: Src[] = (
  [
    ['no', 'Norway', ['nb'], ['en']],
    ['th', 'Thailand', ['th'], ['en']],
    ['ae', 'UAE', ['ar'], ['en']],
    ['sg', 'Singapore', ['en'], []],
  ] as const
).map(([code, country, p, s]) => ({
  id: `zarn_pii_ner_${code}_v1`,
  tier: 'zarn_pii' as const,
  name: `Zarn PII NER — ${country} v1.0.0`,
  fetch: 'info' as const,
  reg: `TamberlinSystems-cc/zarn-pii-ner-${code}-v1.0.0`,
  size: '~461 MB (HuggingFace cache)',
  status: 'utility_artifact',
  ctx: 'NER token-level',
  hw: 'privacy',
  noConnector: true,
  langs: [[...p], [...s]] as [string[], string[]],
}));

const SOURCE_REGIONAL: Src[] = [
  { id: 'nomic_embed_text', tier: 'embedding', name: 'nomic-embed-text', fetch: 'pull', reg: 'nomic-embed-text', size: '~274 MB', status: 'runtime_proven', ctx: '8192 tokens', hw: 'embedding', role: 'embedding', langs: [['en'], []] },
  { id: 'nomic_embed_text_v2_moe', tier: 'embedding', name: 'nomic-embed-text-v2-moe', fetch: 'pull', reg: 'nomic-embed-text-v2-moe', size: '~1.9 GB', status: 'runtime_proven', reasons: W, ctx: '512 tokens per chunk', hw: 'embedding', role: 'embedding', langs: [['multilingual'], []] },
  { id: 'sailor2_1b_chat', tier: 'regional', name: 'Sailor2 1B Chat (SEA multilingual)', fetch: 'gguf', reg: 'sail/Sailor2-1B-Chat', hf: 'same', gguf: 'sailor2:1b', size: '~1.9 GB', status: 'runtime_proven', reasons: W, ctx: '4K tokens', langs: [['id', 'th', 'vi', 'ms', 'lo', 'km'], ['en', 'zh', 'my', 'fil']] },
  { id: 'sailor2_8b_chat', tier: 'regional', name: 'Sailor2 8B Chat (SEA multilingual)', fetch: 'gguf', heavy: true, reg: 'sail/Sailor2-8B-Chat', hf: 'same', gguf: 'sailor2:8b', size: '~15.9 GB', status: 'runtime_proven', reasons: W, ctx: '4K tokens', langs: [['id', 'th', 'vi', 'ms', 'lo', 'km'], ['en', 'zh', 'my', 'fil']] },
  { id: 'sea_lion_v3_9b_it', tier: 'regional', name: 'Gemma SEA-LION v3 9B IT', fetch: 'gguf', heavy: true, reg: 'aisingapore/Gemma-SEA-LION-v3-9B-IT', hf: 'same', gguf: HW('aisingapore/Gemma-SEA-LION-v3-9B-IT-GGUF'), size: '~17 GB (BF16, 4 shards)', status: 'runtime_proven', reasons: W, ctx: '8K tokens', langs: [['en', 'id', 'th', 'vi', 'ms', 'ta'], ['fil', 'my', 'km', 'lo']] },
  { id: 'eeve_korean_instruct_2_8b', tier: 'regional', name: 'EEVE Korean Instruct 2.8B', fetch: 'gguf', reg: 'yanolja/EEVE-Korean-Instruct-2.8B-v1.0', hf: 'yanolja-research/EEVE-Korean-Instruct-2.8B-v1.0', gguf: HW('andreass123/EEVE-Korean-Instruct-2.8B-v1.0-Q4_K_M-GGUF'), size: '~5.6 GB', status: 'runtime_pending', reasons: W, ctx: '2K tokens', langs: [['ko'], ['en']] },
  { id: 'eeve_korean_instruct_10_8b', tier: 'regional', name: 'EEVE Korean Instruct 10.8B', fetch: 'info', action: 'show_deferred_power_user', rt: 'hf_manual', proof: 'deferred_power_user', reg: 'yanolja/EEVE-Korean-Instruct-10.8B-v1.0', size: '~21.6 GB', status: 'runtime_pending', reasons: W, ctx: '4K tokens', langs: [['ko'], ['en']] },
  { id: 'dhee_qwen3_hindi', tier: 'regional', name: 'DHEE NxtGen Qwen3 Hindi v1', fetch: 'hub', reg: 'dheeyantra/dhee-nxtgen-qwen3-hindi-v1', hf: 'dheerajmpai23/Dhee-Qwen3-4B-Hindi', size: '~3.8 GB', status: 'runtime_proven', reasons: W, ctx: '32K tokens', langs: [['hi'], ['en']] },
  { id: 'euromoe_2_6b_a0_6b_instruct_2512', tier: 'regional', name: 'EuroMoE 2.6B A0.6B Instruct', fetch: 'hub', heavy: true, reg: 'utter-project/EuroMoE-2.6B-A0.6B-Instruct-2512', hf: 'same', size: '~10.5 GB', status: 'runtime_pending', reasons: W, ctx: '4K tokens', langs: [EU24, ['ru', 'tr', 'uk']] },
  { id: 'chinda_thai_4b', tier: 'regional', name: 'Chinda Qwen3 4B (Thai)', fetch: 'pull', heavy: true, reg: 'iapp/chinda-qwen3-4b', hf: 'same', size: '~7.5 GB', status: 'runtime_proven', reasons: W, ctx: '32K tokens', langs: [['th'], ['en']] },
  { id: 'tinyswallow_1_5b_instruct', tier: 'regional', name: 'TinySwallow 1.5B Instruct (Japanese)', fetch: 'info', action: 'show_artifact_unavailable', rt: 'hf_manual', proof: 'registry_artifact_gone', reg: 'SakanaAI/TinySwallow-1.5B-Instruct', size: '~2.9 GB', status: 'review_required', reasons: ['artifact_unavailable'], ctx: '32K tokens', langs: [['ja'], ['en']] },
  { id: 'rinna_japanese_gpt_neox_3_6b_instruction_ppo', tier: 'regional', name: 'Rinna Japanese GPT-NeoX 3.6B Instruction PPO', fetch: 'hub', reg: 'rinna/japanese-gpt-neox-3.6b-instruction-ppo', hf: 'same', size: '~14.8 GB', license: 'mit', status: 'runtime_proven', reasons: W, ctx: '2K tokens', langs: [['ja'], []] },
  { id: 'bielik_11b_v2_6_instruct_gguf_q4_k_m', tier: 'regional', name: 'Bielik 11B v2.6 Instruct (Q4_K_M GGUF)', fetch: 'info', action: 'show_deferred_power_user', rt: 'gguf_manual', proof: 'deferred_power_user', reg: 'speakleash/Bielik-11B-v2.6-Instruct-GGUF', size: '~6.7 GB', status: 'runtime_pending', reasons: W, ctx: '32K tokens', langs: [['pl'], ['en']] },
  { id: 'smollm3_3b', tier: 'regional', name: 'SmolLM3 3B (HuggingFaceTB)', fetch: 'hub', reg: 'HuggingFaceTB/SmolLM3-3B', hf: 'same', size: '~5.7 GB', status: 'runtime_proven', reasons: W, ctx: '64K tokens', langs: [['en', 'fr', 'es', 'de', 'it', 'pt'], []] },
  { id: 'tucano_2b4_instruct', tier: 'regional', name: 'Tucano 2B4 Instruct (Brazilian Portuguese)', fetch: 'hub', heavy: true, reg: 'TucanoBR/Tucano-2b4-Instruct', hf: 'nicholasKluge/Tucano-2b4-Instruct', size: '~18.2 GB (full repo with safetensors+bin redundancy)', status: 'runtime_proven', reasons: W, ctx: '4K tokens', langs: [['pt'], []] },
  { id: 'tamil_mistral_7b_instruct', tier: 'regional', name: 'Tamil Mistral 7B Instruct', fetch: 'info', action: 'show_artifact_unavailable', rt: 'hf_manual', proof: 'registry_artifact_gone', reg: 'Hemanth-thunder/Tamil-Mistral-Instruct-7B', size: '~24.5 GB', status: 'review_required', reasons: ['artifact_unavailable'], ctx: '4K tokens', langs: [['ta'], ['en']] },
  { id: 'tamil_mistral_7b_instruct_v0_1', tier: 'regional', name: 'Tamil Mistral 7B Instruct v0.1', fetch: 'hub', heavy: true, reg: 'Hemanth-thunder/Tamil-Mistral-7B-Instruct-v0.1', hf: 'same', size: '~14.9 GB (BF16, 3 shards)', status: 'runtime_proven', reasons: W, ctx: '4K tokens', langs: [['ta'], ['en']] },
  { id: 'eurollm_9b_instruct_2512', tier: 'regional', name: 'EuroLLM 9B Instruct', fetch: 'hub', heavy: true, reg: 'utter-project/EuroLLM-9B-Instruct-2512', hf: 'utter-project/EuroLLM-9B-Instruct', size: '~17.1 GB', status: 'runtime_proven', reasons: ['hardware_warning', 'approval_required'], ctx: '4K tokens', langs: [EU24, ['ru', 'tr', 'uk']] },
  { id: 'dhee_qwen3_bengali', tier: 'regional', name: 'DHEE NxtGen Qwen3 Bengali v1', fetch: 'hub', reg: 'dheeyantra/dhee-nxtgen-qwen3-bengali-v1', hf: 'dheerajmpai23/Dhee-Qwen3-4B-Bengali', size: '~3.8 GB', status: 'runtime_proven', reasons: W, ctx: '32K tokens', langs: [['bn'], ['en']] },
  { id: 'allam_7b_instruct', tier: 'regional', name: 'ALLaM 7B Instruct', fetch: 'hub', heavy: true, reg: 'ALLaM-AI/ALLaM-7B-Instruct-preview', hf: 'same', size: '~14 GB (BF16, 3 shards)', status: 'runtime_proven', reasons: W, ctx: '4K tokens', langs: [['ar'], ['en']] },
  { id: 'jais_family_13b_chat', tier: 'regional', name: 'Jais Family 13B Chat', fetch: 'gguf', reg: 'inceptionai/jais-family-13b-chat', hf: 'same', gguf: HW('mradermacher/jais-family-13b-chat-GGUF'), size: '~8 GB (BF16)', status: 'runtime_proven', reasons: W, ctx: '2K tokens', langs: [['ar', 'en'], []] },
];

const INFO_HF = (id: string, tier: Tier, name: string, reg: string, size: string, status: string, proof: string, role: string, hw: string, langs: [string[], string[]]): Src => ({
  id, tier, name, fetch: 'info', action: 'show_info_only', rt: 'hf_manual', proof, reg, size, status,
  reasons: proof === 'registry_artifact_gone' ? ['artifact_unavailable'] : [], ctx: 'Vendor-dependent', hw, role, langs,
});

const SOURCE_UTILITY: Src[] = [
  INFO_HF('africa_bbpe_tokenizer', 'utility', 'Africa BBPE Tokenizer', 'africa-nlp/bbpe-tokenizer', '~4.4 MB', 'utility_artifact', 'registry_artifact_gone', 'tokenizer', 'utility', [['am', 'multilingual'], []]),
  INFO_HF('spanish_to_quechua_t5', 'utility', 'Spanish → Quechua T5', 'somosnlp/spanish-to-quechua-t5', '~487 MB', 'utility_artifact', 'registry_artifact_gone', 'translation_sidecar', 'utility', [['es'], []]),
  INFO_HF('bge_reranker_v2_m3', 'utility', 'BGE Reranker v2 M3', 'BAAI/bge-reranker-v2-m3', '~2.3 GB', 'utility_artifact', 'pass_download_delete', 'reranker', 'utility', [['multilingual'], []]),
  INFO_HF('trueque_benchmark_beta_0_1', 'dataset', 'Trueque Benchmark Beta 0.1', 'trueque/benchmark-beta-0.1', '~700 KB', 'dataset_artifact', 'registry_artifact_gone', 'dataset', 'dataset', [['not_applicable'], []]),
  INFO_HF('capibara_guarani_jopara_dataset', 'dataset', 'Capibara Guaraní Jopará Dataset', 'capibara/guarani-jopara', '~12.6 MB', 'dataset_artifact', 'registry_artifact_gone', 'dataset', 'dataset', [['not_applicable'], []]),
  INFO_HF('zagreus_0_4b_por', 'base', 'Zagreus 0.4B Portuguese (base)', 'zagreus/zagreus-0.4b-por', '~893 MB', 'base_model', 'registry_artifact_gone', 'base', 'base', [['pt'], []]),
  INFO_HF('zagreus_0_4b_spa', 'base', 'Zagreus 0.4B Spanish (base)', 'zagreus/zagreus-0.4b-spa', '~893 MB', 'base_model', 'registry_artifact_gone', 'base', 'base', [['es'], []]),
  INFO_HF('amharic_goldfish_amh_ethi_1000mb', 'base', 'Amharic Goldfish (research baseline)', 'goldfish-models/amh_ethi_1000mb', '~508 MB', 'base_model', 'registry_artifact_gone', 'base', 'base', [['am'], []]),
  { ...INFO_HF('sarashina2_7b', 'base', 'Sarashina2 7B (base)', 'sbintuitions/sarashina2-7b', '~14.6 GB', 'base_model', 'pass_download_measure_cleanup_unconfirmed', 'base', 'base', [['ja'], ['en']]), reasons: W },
];

// Catalog order (row numbers 1-51).
export const CATALOG_ORDER = [
  'phi4_mini_instruct', 'qwen2_5_coder_1_5b', 'qwen2_5_coder_7b', 'deepseek_r1_distill_qwen_7b', 'qwen3_8b',
  'mistral_nemo_12b_instruct', 'qwen2_5_coder_14b', 'deepseek_r1_14b', 'lucie_7b_instruct_v1_1', 'normistral_11b_thinking',
  'jais_adapted_70b_chat', 'jais_family_30b_chat', 'sea_lion_v3_70b_it', 'openai_privacy_filter', 'gliner_multi_pii_v1',
  'microsoft_presidio', 'protectai_deberta_prompt_injection_v2', 'zarn_pii_ner_no_v1', 'zarn_pii_ner_th_v1',
  'zarn_pii_ner_ae_v1', 'zarn_pii_ner_sg_v1', 'nomic_embed_text', 'nomic_embed_text_v2_moe', 'sailor2_1b_chat',
  'sailor2_8b_chat', 'sea_lion_v3_9b_it', 'eeve_korean_instruct_2_8b', 'eeve_korean_instruct_10_8b', 'dhee_qwen3_hindi',
  'euromoe_2_6b_a0_6b_instruct_2512', 'chinda_thai_4b', 'tinyswallow_1_5b_instruct',
  'rinna_japanese_gpt_neox_3_6b_instruction_ppo', 'bielik_11b_v2_6_instruct_gguf_q4_k_m', 'smollm3_3b',
  'tucano_2b4_instruct', 'tamil_mistral_7b_instruct', 'tamil_mistral_7b_instruct_v0_1', 'eurollm_9b_instruct_2512',
  'dhee_qwen3_bengali', 'allam_7b_instruct', 'jais_family_13b_chat', 'africa_bbpe_tokenizer', 'spanish_to_quechua_t5',
  'bge_reranker_v2_m3', 'trueque_benchmark_beta_0_1', 'capibara_guarani_jopara_dataset', 'zagreus_0_4b_por',
  'zagreus_0_4b_spa', 'amharic_goldfish_amh_ethi_1000mb', 'sarashina2_7b',
] as const;

const UTILITY_SIZE_TIERS = new Set<string>(['privacy', 'embedding', 'dataset', 'base', 'zarn_pii']);

function connectorOf(s: Src): CatalogConnector | undefined {
  if (s.noConnector) return undefined;
  const fetchable = s.fetch !== 'info';
  const hfRepoId = s.hf === 'same' ? s.reg : s.hf;
  const c: CatalogConnector = {
    catalogId: s.id,
    role: s.role ?? 'chat',
    proofStatus: s.proof ?? (s.status === 'runtime_proven' ? 'pass_download_show_delete' : 'source_proof'),
    licenseStatus: s.reasons?.includes('approval_required') ? 'gated_terms_required' : 'commercial_open',
    runtimeStatus: s.rt ?? (s.fetch === 'pull' ? 'ollama_ready' : 'hf_manual'),
    cardAction: fetchable ? (s.heavy ? 'show_download_ready_heavy_locked' : 'show_download_ready_locked') : (s.action ?? 'show_info_only'),
    sizeTier: UTILITY_SIZE_TIERS.has(s.tier) ? 'utility' : s.tier,
    disabledReasons: s.reasons ?? [],
    warnings: [],
    ...(s.status === 'runtime_proven' ? { lastProofDate: '2026-04-29' } : {}),
    ...(hfRepoId ? { hfRepoId } : {}),
    ...(s.gguf ? { ggufRepoId: s.gguf } : {}),
  };
  return c;
}

function defaultConnector(row: Omit<CatalogRow, 'connector'>): CatalogConnector {
  return {
    catalogId: row.id,
    role: 'chat',
    proofStatus: 'not_tested',
    licenseStatus: 'unknown',
    runtimeStatus: row.runtime === 'ollama' ? 'deferred' : 'provider',
    cardAction: 'show_info_only',
    sizeTier: UTILITY_SIZE_TIERS.has(row.tier) ? 'utility' : row.tier,
    disabledReasons: ['proof_missing'],
    warnings: [],
  };
}

function rowOf(s: Src): Omit<CatalogRow, 'connector'> {
  const family = s.license ?? 'apache_2_0';
  const isSidecar = s.rt === 'sidecar' || s.tier === 'zarn_pii';
  const hubPage = s.reg.includes('/') && !s.reg.startsWith('pip:');
  return {
    id: s.id,
    tier: s.tier,
    displayName: s.name,
    runtime: isSidecar ? 'sidecar' : 'ollama',
    registryId: s.reg,
    sourceUrl: hubPage ? `${HUB_WEB}/${s.reg}` : '',
    licenseUrl: LICENSE_URLS[family] ?? LICENSE_URLS.apache_2_0,
    licenseProvenance: { family, canonicalUrl: LICENSE_URLS[family] ?? '', textSha256: '', commercialUse: 'open' },
    approximateDownload: s.size,
    contextLength: s.ctx ?? 'Vendor-dependent',
    hardwareKey: `ai_runtime.catalog_hardware.${s.hw ?? (s.tier === 'zarn_pii' ? 'privacy' : s.tier)}`,
    summaryKey: `ai_runtime.catalog_models.${s.id}.summary`,
    intendedUseKey: `ai_runtime.catalog_models.${s.id}.use`,
    statusKey: `ai_runtime.catalog_status.${s.status}`,
    primaryLanguages: s.langs?.[0] ?? ['multilingual'],
    secondaryLanguages: s.langs?.[1] ?? [],
  };
}

// Picks every row of `order` from the source lists; a missing id is a broken
// build of the catalog and stops the interface rather than showing a partial one.
export function assembleCatalog(sources: Src[][] = [SOURCE_MAIN, ZARN_PII, SOURCE_REGIONAL, SOURCE_UTILITY], order: readonly string[] = CATALOG_ORDER): CatalogRow[] {
  const byId = new Map<string, Src>();
  for (const list of sources) for (const s of list) byId.set(s.id, s);
  return order.map((id) => {
    const s = byId.get(id);
    if (!s) throw new Error(`Catalog assembly: row '${id}' not found in source array. Did a row file change?`);
    const row = rowOf(s);
    return { ...row, connector: connectorOf(s) ?? defaultConnector(row) };
  });
}

export const CATALOG: CatalogRow[] = assembleCatalog();

export function ggufSource(row: CatalogRow): string | undefined {
  return row.connector.ggufRepoId;
}
