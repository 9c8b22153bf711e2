export interface ReleaseNote {
  version: string;
  pubDate: string;
  title: string;
  notes: string;
}

// Newest first. The interface's own version is the first entry's.
export const RELEASE_NOTES: readonly ReleaseNote[] = [
  {
    version: '1.1.0',
    pubDate: '2026-06-01',
    title: 'External providers expansion + regional PII v1.1.0',
    notes: `AI PROVIDERS
- Nine more external chat providers, twelve in all: OpenAI, Anthropic, xAI, Kimi, Groq, DeepSeek, Cerebras, Mistral AI, OpenRouter, Together AI, NVIDIA Build and Google AI Studio.
- Refreshed model catalogs for every provider.

PRIVACY FILTER
- Regional privacy models upgraded for Thailand and Singapore.
- New post-filters for Norway and the UAE.

NOTE
- Country layers remain off by default. These changes improve accuracy when enabled.
`,
  },
  {
    version: '1.0.1',
    pubDate: '2026-05-26',
    title: 'Privacy Filter: multilingual PII hardening',
    notes: `FIXES
- Arabic detection for the UAE layer now finds names and numbers written in Arabic script.
- Hardened build tooling for the privacy sidecar.

TESTS
- Native-language regression tests for every country layer.

NOTE
- Country layers remain off by default. This update improves accuracy when they are enabled.
`,
  },
  {
    version: '1.0.0',
    pubDate: '2026-05-22',
    title: 'Initial release',
    notes: `PLATFORM
- Desktop workbench for large language models that keeps your data on this computer.

AI INFERENCE
- Local models through an Ollama-compatible runtime, streamed as they answer.

WEB SEARCH
- Optional web search through your own provider keys, scrubbed before it leaves.

PRIVACY FILTER
- Built-in PII scrubber with country layers, reversible placeholders and an injection guard.

AUDIT
- Hash-chained audit vault and a readable interaction log, both stored locally.

WORKSPACE
- Chat sessions with archive, export and retrieval over your own document corpora.

PERSONAS
- Built-in personas and your own, with planner, answerer and revoicer prompts.

SETTINGS + SECURITY
- Themes, fonts, text scale, accessibility options, lock screen and idle lock.

UPDATES
- Signed updates, checked only when you allow it and installed only when you confirm.
`,
  },
];

export function findReleaseNote(version: string): ReleaseNote | null {
  return RELEASE_NOTES.find((r) => r.version === version) ?? null;
}
