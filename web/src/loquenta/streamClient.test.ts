import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeCore } from '../test/fakeCore';
import { formatStreamError } from './turn/format';
import {
  EXTERNAL_CHAT_DELTA_EVENT,
  EXTERNAL_STOP_GRACE_MS,
  INFERENCE_STREAM_EVENT,
  startExternalStream,
  startLocalStream,
  StreamQueue,
  type StreamItem,
} from './streamClient';

async function drain(stream: AsyncIterable<StreamItem>): Promise<StreamItem[]> {
  const out: StreamItem[] = [];
  for await (const item of stream) out.push(item);
  return out;
}

const tok = (requestId: string, text: string): StreamItem => ({ type: 'token', requestId, text });

describe('stream queue', () => {
  it.each([
    {
      name: 'items in arrival order, then the terminal item ends the sequence',
      pushed: [tok('a', 'x'), tok('a', 'y'), { type: 'done', requestId: 'a', totalTokens: 2 } as StreamItem],
      expected: ['x', 'y', 'done'],
    },
    {
      name: 'anything after the first terminal item is ignored',
      pushed: [
        tok('a', 'x'),
        { type: 'error', requestId: 'a', code: 'timeout', message: '' } as StreamItem,
        tok('a', 'late'),
        { type: 'done', requestId: 'a', totalTokens: 0 } as StreamItem,
      ],
      expected: ['x', 'error'],
    },
  ])('$name', async ({ pushed, expected }) => {
    const q = new StreamQueue();
    let dropped = 0;
    q.setUnsubscribe(() => dropped++);
    for (const item of pushed) q.push(item);
    const got = await drain(q.iterable());
    expect(got.map((i) => (i.type === 'token' ? i.text : i.type))).toEqual(expected);
    expect(dropped).toBe(1);
  });

  it('hands an item to a waiting consumer at once and keeps the order of later ones', async () => {
    const q = new StreamQueue();
    const it = q.iterable()[Symbol.asyncIterator]();
    const first = it.next();
    q.push(tok('a', '1'));
    q.push(tok('a', '2'));
    expect((await first).value).toMatchObject({ text: '1' });
    expect((await it.next()).value).toMatchObject({ text: '2' });
  });

  it('an early stop of the consumer ends the sequence and drops the subscription', async () => {
    const q = new StreamQueue();
    let dropped = 0;
    q.setUnsubscribe(() => dropped++);
    q.push(tok('a', '1'));
    for await (const item of q.iterable()) {
      expect(item.type).toBe('token');
      break;
    }
    expect(dropped).toBe(1);
    q.push(tok('a', '2'));
    expect(await q.next()).toEqual({ value: undefined, done: true });
  });
});

describe('local stream client', () => {
  let core: FakeCore;
  afterEach(() => {
    delete window.__ipc;
  });

  it('delivers an error the core emits before its start call answers, and drops foreign ids', async () => {
    core = new FakeCore().install();
    core.extra.start_inference_stream = () => {
      core.emit(INFERENCE_STREAM_EVENT, { type: 'token', requestId: 'other', text: 'foreign' });
      core.emit(INFERENCE_STREAM_EVENT, { type: 'error', requestId: 'r1', code: 'unreachable', message: 'refused' });
      return { requestId: 'r1' };
    };
    const h = await startLocalStream({ model: 'm', baseUrl: 'http://127.0.0.1:11434', messages: [] });
    core.emit(INFERENCE_STREAM_EVENT, { type: 'token', requestId: 'r1', text: 'after terminal' });
    // Marked as the local runtime's, so the answer names it and not a provider.
    expect(await drain(h.stream)).toEqual([{ type: 'error', requestId: 'r1', code: 'unreachable', message: 'refused', local: true }]);
    expect(core.listeners.get(INFERENCE_STREAM_EVENT)?.size ?? 0).toBe(0);
  });

  // The core's aborted item says whether the request had left for the runtime.
  it.each([
    { name: 'after its request left', extra: {}, unsent: false },
    { name: 'before its request was written', extra: { unsent: true }, unsent: true },
  ])('abort asks the core and the sequence ends with the core\'s aborted item: $name', async ({ extra, unsent }) => {
    core = new FakeCore().install();
    core.extra.start_inference_stream = () => ({ requestId: 'r2' });
    core.extra.abort_inference_stream = (a) => {
      queueMicrotask(() =>
        core.emit(INFERENCE_STREAM_EVENT, { type: 'aborted', requestId: a.requestId, reason: 'user_requested', ...extra }),
      );
      return null;
    };
    const h = await startLocalStream({ model: 'm', baseUrl: 'b', messages: [] });
    core.emit(INFERENCE_STREAM_EVENT, { type: 'token', requestId: 'r2', text: 'hi' });
    h.abort();
    expect((await drain(h.stream)).map((i) => i.type)).toEqual(['token', 'aborted']);
    expect(h.unsent!()).toBe(unsent);
  });

  it('a refused start rejects and leaves no listener behind', async () => {
    core = new FakeCore().install();
    core.extra.start_inference_stream = () => {
      throw Object.assign(new Error('x'), { value: 'Model name is required to start an inference stream.' });
    };
    await expect(startLocalStream({ model: '', baseUrl: 'b', messages: [] })).rejects.toBe(
      'Model name is required to start an inference stream.',
    );
    expect(core.listeners.get(INFERENCE_STREAM_EVENT)?.size ?? 0).toBe(0);
  });
});

describe('external stream client', () => {
  afterEach(() => {
    delete window.__ipc;
  });

  it('joins system messages, drops empty assistant turns and maps deltas of its own turn only', async () => {
    const core = new FakeCore().install();
    let request: Record<string, unknown> = {};
    core.extra.external_chat_start = (a) => {
      request = a.request as Record<string, unknown>;
      const turn_id = request.turnId;
      core.emit(EXTERNAL_CHAT_DELTA_EVENT, { turn_id: 'someone-else', kind: 'text_chunk', text: 'no' });
      core.emit(EXTERNAL_CHAT_DELTA_EVENT, { turn_id, kind: 'thinking_chunk', text: 'hmm' });
      core.emit(EXTERNAL_CHAT_DELTA_EVENT, { turn_id, kind: 'text_chunk', text: 'yes' });
      core.emit(EXTERNAL_CHAT_DELTA_EVENT, { turn_id, kind: 'stream_end', usage: { outputTokens: 3 } });
      return { turnId: turn_id, accepted: true };
    };
    const h = await startExternalStream({
      providerId: 'claude',
      profileId: 'p',
      model: 'm',
      messages: [
        { role: 'system', content: 'A' },
        { role: 'user', content: 'q' },
        { role: 'assistant', content: '  ' },
        { role: 'system', content: 'B' },
      ],
    });
    expect(request.system).toBe('A\n\nB');
    expect(request.messages).toEqual([{ role: 'user', content: 'q' }]);
    expect(request.maxTokens).toBe(4096);
    expect((await drain(h.stream)).map((i) => (i.type === 'token' ? i.text : i.type))).toEqual(['yes', 'done']);
  });

  // The error as the core writes it, and the words the answer shows for it:
  // what failed first, the core's own reason after it.
  it.each([
    {
      name: 'a provider status',
      error: { kind: 'transient', provider_id: 'claude', http_status: 500 },
      item: { code: 'http_status', message: 'HTTP 500 from claude' },
      text: 'loquenta.errors.provider_status {"provider":"Claude","status":500}',
    },
    {
      name: 'a provider out of reach',
      error: { kind: 'network', provider_id: 'claude', detail: 'Could not connect to server' },
      item: { code: 'unreachable' },
      text: 'loquenta.errors.provider_unreachable {"provider":"Claude"}',
    },
    {
      name: 'a provider that took the request and never answered',
      error: { kind: 'network', provider_id: 'claude', detail: 'no answer within 120000 ms', timed_out: true },
      item: { code: 'timeout' },
      text: 'loquenta.errors.provider_no_answer {"provider":"Claude","reason":"no answer within 120000 ms"}',
    },
  ])('$name reaches the answer in words', async ({ error, item: told, text }) => {
    const core = new FakeCore().install();
    core.extra.external_chat_start = (a) => ({ turnId: (a.request as { turnId: string }).turnId, accepted: true });
    const h = await startExternalStream({ providerId: 'claude', profileId: 'x', model: 'm', messages: [] });
    core.emit(EXTERNAL_CHAT_DELTA_EVENT, { turn_id: h.requestId, kind: 'stream_error', error });
    const [item] = await drain(h.stream);
    expect(item).toMatchObject({ type: 'error', requestId: h.requestId, ...told });
    const t = (key: string, v?: Record<string, unknown>) => `${key} ${JSON.stringify(v ?? {})}`;
    const { code, message, provider } = item as Extract<typeof item, { type: 'error' }>;
    expect(formatStreamError(t, code, message, provider)).toBe(text);
  });

  // A stopped external stream waits for the core's last item, which tells
  // whether the request had left; a core that gives none within the grace
  // ends the sequence all the same, and the request counts as sent.
  it.each([
    { name: 'stopped after its request left', last: {}, unsent: false },
    { name: 'stopped before its request was written', last: { unsent: true }, unsent: true },
    { name: 'no word from the core', last: null, unsent: false },
  ])('an aborted external turn: $name', async ({ last, unsent }) => {
    const core = new FakeCore().install();
    core.extra.external_chat_start = (a) => ({ turnId: (a.request as { turnId: string }).turnId, accepted: true });
    core.extra.abort_inference_stream = () => null;
    const h = await startExternalStream({ providerId: 'p', profileId: 'x', model: 'm', messages: [] });
    core.emit(EXTERNAL_CHAT_DELTA_EVENT, { turn_id: h.requestId, kind: 'text_chunk', text: 'part' });
    const items = h.stream[Symbol.asyncIterator]();
    expect((await items.next()).value).toMatchObject({ type: 'token', text: 'part' });
    vi.useFakeTimers();
    try {
      h.abort();
      if (last !== null) {
        const stopped = { kind: 'network', provider_id: 'p', detail: 'stopped by the user' };
        core.emit(EXTERNAL_CHAT_DELTA_EVENT, { turn_id: h.requestId, kind: 'stream_error', error: stopped, ...last });
        expect((await items.next()).value).toMatchObject({ type: 'error', message: 'stopped by the user' });
      } else {
        const end = items.next();
        vi.advanceTimersByTime(EXTERNAL_STOP_GRACE_MS - 1);
        expect(await Promise.race([end.then(() => 'ended'), Promise.resolve('waiting')])).toBe('waiting');
        vi.advanceTimersByTime(1);
        expect((await end).done).toBe(true);
      }
    } finally {
      vi.useRealTimers();
    }
    expect(h.unsent!()).toBe(unsent);
    expect(core.calls.filter((c) => c.name === 'abort_inference_stream').map((c) => c.args)).toEqual([{ requestId: h.requestId }]);
  });

  it.each([
    [{ kind: 'rate_limited', provider_id: 'kimi', retry_after_ms: 1500 }, 'http_status', 'Rate-limited by kimi (retry after 1500ms)'],
    [{ kind: 'key_invalid', provider_id: 'claude' }, 'invalid_response', 'API key invalid for claude'],
    [{ kind: 'transient', provider_id: 'x', http_status: 503 }, 'http_status', 'HTTP 503 from x'],
    [{ kind: 'network', detail: 'dns' }, 'unreachable', 'dns'],
  ])('a rejected start with %j becomes an error item', async (err, code, message) => {
    const core = new FakeCore().install();
    core.extra.external_chat_start = () => {
      throw Object.assign(new Error('x'), { value: err });
    };
    const h = await startExternalStream({ providerId: 'p', profileId: 'x', model: 'm', messages: [] });
    expect(await drain(h.stream)).toMatchObject([{ type: 'error', requestId: h.requestId, code, message }]);
  });
});

// Only the item that ended a stream tells whether its request left: a late
// item after it changes nothing, and the stop's grace, running out after the
// core's last item came, leaves that item for the consumer.
describe('the end of a stream stays as it came', () => {
  const LOCAL_DONE = { type: 'done', requestId: 'r1', totalTokens: 1 };
  const LOCAL_UNSENT = { type: 'aborted', requestId: 'r1', reason: 'user_requested', unsent: true };
  const stopped = { kind: 'network', provider_id: 'p', detail: 'stopped by the user' };
  it.each([
    {
      name: 'a local stream answered, then a late unsent abort',
      local: true,
      after: [LOCAL_DONE, LOCAL_UNSENT],
      grace: false,
      items: ['done'],
      unsent: false,
    },
    {
      name: 'a provider stream answered, then a late unsent stop',
      local: false,
      after: [
        { kind: 'stream_end', usage: { outputTokens: 1 } },
        { kind: 'stream_error', error: stopped, unsent: true },
      ],
      grace: false,
      items: ['done'],
      unsent: false,
    },
    {
      name: "a provider stream stopped unsent, read after the grace ran out",
      local: false,
      after: [{ kind: 'stream_error', error: stopped, unsent: true }],
      grace: true,
      items: ['error'],
      unsent: true,
    },
  ])('$name', async (k) => {
    const core = new FakeCore().install();
    core.extra.start_inference_stream = () => ({ requestId: 'r1' });
    core.extra.external_chat_start = (a) => ({ turnId: (a.request as { turnId: string }).turnId, accepted: true });
    core.extra.abort_inference_stream = () => null;
    const h = k.local
      ? await startLocalStream({ model: 'm', baseUrl: 'b', messages: [] })
      : await startExternalStream({ providerId: 'p', profileId: 'x', model: 'm', messages: [], turnId: 't1' });
    vi.useFakeTimers();
    try {
      if (k.grace) h.abort();
      for (const item of k.after) core.emit(k.local ? INFERENCE_STREAM_EVENT : EXTERNAL_CHAT_DELTA_EVENT, k.local ? item : { turn_id: 't1', ...item });
      if (k.grace) vi.advanceTimersByTime(EXTERNAL_STOP_GRACE_MS);
    } finally {
      vi.useRealTimers();
    }
    expect((await drain(h.stream)).map((i) => i.type)).toEqual(k.items);
    expect(h.unsent!()).toBe(k.unsent);
  });
});
