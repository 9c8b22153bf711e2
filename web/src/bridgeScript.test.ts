// The bridge script the window puts in the page (src/shell/bridge_script.h),
// run here from that header's own text as the page runs it. The window can
// hand the page a text only as the message of a rejection: an answer is the
// mark, then its record; the script cuts exactly the mark off and reads the
// record, and any other rejection is a failure of the message itself.
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';

// Named from this file's folder by hand: the bundler would take a literal
// `new URL(path, import.meta.url)` for an asset of the page.
const header = readFileSync(new URL(`${import.meta.url.replace(/[^/]*$/, '')}../../src/shell/bridge_script.h`), 'utf8');

function part(pattern: RegExp): string {
  const found = pattern.exec(header);
  if (!found) throw new Error(`bridge_script.h holds no ${pattern}`);
  return found[1];
}

// The mark the window writes, and the script that reads it.
const mark = part(/kReplyMark = "([^"]*)";/);
const script = part(/R"js\(([\s\S]*?)\)js"/).replace('@TOKEN@', 'token-1');

interface Posted {
  t: string;
  k: string;
  name: string;
  args: string;
}
interface Bridge {
  invoke(name: string, args?: unknown): Promise<unknown>;
}

// The script run over a window whose message handler settles each message
// as `settle` does, and what it was posted.
function bridge(settle: (message: Posted) => Promise<unknown>): { ipc: Bridge; posted: Posted[] } {
  const posted: Posted[] = [];
  const handler = {
    postMessage: (message: Posted) => {
      posted.push(message);
      return settle(message);
    },
  };
  const win: Record<string, unknown> = { webkit: { messageHandlers: { zv_ipc: handler } } };
  const doc = { addEventListener: () => {} };
  new Function('window', 'document', script)(win, doc);
  return { ipc: win.__ipc as Bridge, posted };
}

const answered = (text: string) => () => Promise.reject(new Error(text));
const answer = (ok: boolean, value: unknown) => answered(mark + JSON.stringify({ ok, value }));

describe('the bridge script', () => {
  it('reads the mark the window writes', () => {
    expect(mark).toBe('zv-answer:');
    expect(script).toContain(`const replyMark = '${mark}';`);
  });

  it.each([
    ['an answer', answer(true, { title: 'Harbour', count: 3 }), { title: 'Harbour', count: 3 }],
    ['an answer of nothing', answer(true, null), null],
    ['an answer that holds the mark', answer(true, `${mark}{"ok":false}`), `${mark}{"ok":false}`],
    ['an answer the window resolves with', () => Promise.resolve(JSON.stringify({ ok: true, value: 2 })), 2],
  ])('resolves with the value of %s', async (_name, settle, value) => {
    const { ipc, posted } = bridge(settle);
    await expect(ipc.invoke('rag_list_corpora', { scope: 'active' })).resolves.toEqual(value);
    expect(posted).toEqual([{ t: 'token-1', k: 'invoke', name: 'rag_list_corpora', args: '{"scope":"active"}' }]);
  });

  it.each([
    ['a refusal in words', answer(false, 'session_not_found'), 'session_not_found', 'session_not_found'],
    ['a refusal of a record', answer(false, { code: 'pull_failed', msg: 'no room' }), 'no room', { code: 'pull_failed', msg: 'no room' }],
    ['a failure of the message', answered('the page went away'), 'the page went away', 'the page went away'],
    // One character short of the mark: no answer, the text as it came.
    ['a text that begins with all but the mark\'s end', answered(`${mark.slice(0, -1)}{"ok":true,"value":1}`),
      `${mark.slice(0, -1)}{"ok":true,"value":1}`, `${mark.slice(0, -1)}{"ok":true,"value":1}`],
    ['the mark past the start', answered(` ${mark}{"ok":true,"value":1}`), ` ${mark}{"ok":true,"value":1}`,
      ` ${mark}{"ok":true,"value":1}`],
  ])('rejects %s with its message and value', async (_name, settle, message, value) => {
    const { ipc } = bridge(settle);
    const error = await ipc.invoke('sessions_load', {}).then(
      () => null,
      (e: unknown) => e as Error & { value?: unknown },
    );
    expect(error).toBeInstanceOf(Error);
    expect(error?.message).toBe(message);
    expect(error?.value).toEqual(value);
  });
});
