import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { tables } from '../../i18n/tables';
import { makeT } from '../../i18n/translate';
import { BUILTIN_CATALOG } from '../../personas/catalog';
import { PII_OFF, privacyStore } from '../../stores/privacyStore';
import { sessionStore } from '../../stores/sessionStore';
import { localTurnCore } from '../../test/localTurnCore';
import { toastStore } from '../../toasts/toastStore';
import type { ChatMessageWire } from '../streamClient';
import { TurnController } from './controller';
import { CALL_BYTES, CHAT_CALL_VALUES, fitConversation } from './requestFit';

const t = makeT(tables, 'en');
type Json = Record<string, unknown>;
const PERSONA = BUILTIN_CATALOG[0].prompts.answerer;
const MIB = 1024 * 1024;

const wire = (n: number, content: (i: number) => string = (i) => `m${i}`): ChatMessageWire[] =>
  Array.from({ length: n }, (_, i) => ({ role: i % 2 ? 'assistant' : 'user', content: content(i) }));
const system: ChatMessageWire = { role: 'system', content: 'persona' };

describe('the messages one request carries', () => {
  // What fits: the persona's prompt first, then the most recent messages
  // within the values and the UTF-8 bytes of one call, with room left for the
  // request's own fields.
  it.each([
    { name: 'a chat within both bounds goes whole', chat: wire(1000), kept: 1000 },
    { name: 'a chat of more messages than the values take', chat: wire(400_000), kept: 349_183 },
    { name: 'a chat of more text than the bytes take', chat: wire(40, () => 'x'.repeat(MIB)), kept: 30 },
    { name: 'quotes count as the two bytes they are written in', chat: wire(20, () => '"'.repeat(MIB)), kept: 15 },
    { name: 'CJK counts as three bytes a character', chat: wire(22, () => '中'.repeat(MIB / 2)), kept: 20 },
    { name: 'the last message is kept even when it alone is too large', chat: [...wire(3), { role: 'user', content: 'x'.repeat(33 * MIB) }] as ChatMessageWire[], kept: 1 },
  ])('$name', ({ chat, kept }) => {
    const all = [system, ...chat];
    const fit = fitConversation(all, 1);
    expect(fit.leftOut).toBe(chat.length - kept);
    expect(fit.messages.length).toBe(1 + kept);
    expect(fit.messages[0]).toBe(system);
    expect(fit.messages[fit.messages.length - 1]).toBe(chat[chat.length - 1]);
    if (kept === chat.length) expect(fit.messages).toBe(all);
  });
});

// The core's bounds on a call that carries a chat, as it refuses one.
function coreRefusal(name: string, args: Json): string | null {
  if (!['start_inference_stream', 'privacy_filter_scrub', 'external_chat_start'].includes(name)) return null;
  const text = JSON.stringify(args);
  const bytes = new TextEncoder().encode(text).length;
  if (bytes > CALL_BYTES) return `invalid args \`args\` for command \`${name}\`: a text of ${bytes} bytes, more than ${CALL_BYTES}`;
  let values = 0;
  const count = (v: unknown): void => {
    values++;
    if (Array.isArray(v)) v.forEach(count);
    else if (v !== null && typeof v === 'object') Object.values(v).forEach(count);
  };
  Object.values(args).forEach(count);
  return values > CHAT_CALL_VALUES ? `invalid args \`request\` for command \`${name}\`: more than ${CHAT_CALL_VALUES} values (reading stopped at \`request\`)` : null;
}

function boundedCore() {
  const core = localTurnCore(['ok']);
  core.extra.privacy_filter_scrub = (a) => ({
    cleanText: String((a.request as Json).text),
    piiCount: 0,
    categoryCounts: {},
    roundtripMapHash: 'm',
    cleanQueryHash: 'c',
    queryHash: 'q',
    activeLayerManifest: { activeLayers: ['global'], disabledCategories: [], enabledParserOverlays: [], layerHash: 'h' },
  });
  const bridge = window.__ipc!;
  const invoke = bridge.invoke;
  const refused: string[] = [];
  bridge.invoke = async (name, args = {}) => {
    const refusal = coreRefusal(name, args);
    if (refusal !== null) {
      refused.push(refusal);
      throw Object.assign(new Error(refusal), { value: refusal });
    }
    return invoke(name, args);
  };
  return { core, refused };
}

function piiOff() {
  const s = privacyStore.get();
  privacyStore.set({ ...s, privacyFilter: { ...s.privacyFilter, piiBypassEnabled: true, piiBypassExpiresAt: Date.now() + 86_400_000, scrubberModel: PII_OFF } });
}

const newController = () =>
  new TurnController(
    () => ({ selectedModel: 'llama3:8b', baseUrl: 'http://127.0.0.1:11434', profileId: 'local-p', localModelSyncKeepAlive: '10m', t }),
    (cb) => cb(),
  );

const toastTexts = () => toastStore.get().toasts.map((x) => x.message);

describe('a turn of a chat longer than one request carries', () => {
  beforeEach(() => {
    sessionStore.reset();
    privacyStore.reset();
    toastStore.reset();
  });
  afterEach(() => {
    delete window.__ipc;
  });

  // Once refused from 21,843 messages on with the core's own text: any chat
  // the store holds goes on, its most recent messages sent, and the user is
  // told once for the chat that older ones were left out.
  it.each([{ scrubbed: true }, { scrubbed: false }])('is continued with its most recent messages (scrubbed: $scrubbed)', async ({ scrubbed }) => {
    const { core, refused } = boundedCore();
    if (!scrubbed) piiOff();
    const c = newController();
    c.setInput('first');
    await c.handleSend();
    const id = sessionStore.get().activeSessionId!;
    const history = Array.from({ length: 360_000 }, (_, i) => ({ id: `m${i}`, role: i % 2 ? 'assistant' : 'user', content: `m${i}` }));
    c.onSessionLoaded({ sessionId: id, messages: history });
    toastStore.reset();
    for (const question of ['and now?', 'and then?']) {
      c.setInput(question);
      await c.handleSend();
    }
    expect(refused).toEqual([]);
    const sent = core.calls.filter((x) => x.name === 'start_inference_stream').map((x) => (x.args.request as Json).messages as ChatMessageWire[]);
    expect(sent).toHaveLength(3);
    const kept = (CHAT_CALL_VALUES - 1024) / 3 - 1;
    expect(sent[1].length).toBe(Math.floor(kept) + 1);
    expect(sent[1][0]).toEqual({ role: 'system', content: PERSONA });
    expect(sent[1].slice(-2)).toEqual([{ role: 'assistant', content: 'm359999' }, { role: 'user', content: 'and now?' }]);
    expect(sent[2][sent[2].length - 1]).toEqual({ role: 'user', content: 'and then?' });
    expect(c.store.get().messages.filter((m) => m.role === 'assistant').slice(-2).map((m) => [m.content, m.errorMessage])).toEqual([
      ['ok', undefined],
      ['ok', undefined],
    ]);
    const leftOut = 360_000 + 1 - Math.floor(kept);
    expect(toastTexts()).toEqual([
      `This chat is longer than one request can carry: its ${leftOut.toLocaleString('en')} oldest messages were left out of this request. The chat itself stays whole.`,
    ]);
  });

  // The composer says how long a message may be and holds Send past it, well
  // before a request could outgrow what one call carries: nothing is asked of
  // the core, and the text stays.
  it('with a question larger than any request is held in the composer', async () => {
    const { refused } = boundedCore();
    const c = newController();
    // Eleven and a half million characters of three bytes each: more than 32 MiB.
    const question = '中'.repeat(11 * MIB + MIB / 2);
    c.setInput(question);
    await c.handleSend();
    expect(refused).toEqual([]);
    expect(c.store.get().messages.filter((m) => m.role === 'assistant')).toEqual([]);
    expect(c.store.get().input).toBe(question);
    expect(toastTexts().filter((x) => x.includes('invalid args'))).toEqual([]);
  });
});
