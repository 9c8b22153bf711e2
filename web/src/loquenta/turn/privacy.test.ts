// The scrub of a turn without a session: its messages go to the core as one
// text joined by the delimiter, and come back as as many messages, in their
// roles, with no joint left in any of them.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { tables } from '../../i18n/tables';
import { makeT } from '../../i18n/translate';
import { FakeCore } from '../../test/fakeCore';
import type { ChatMessageWire } from '../streamClient';
import { SCRUB_DELIMITER, scrubStep } from './privacy';

const t = makeT(tables, 'en');
const PRIVACY = { scrubberModel: 'ZARN_PII_BUILTIN_v1', userPiiBypass: false, injectionGuardModel: 'INJECTION_GUARD_OFF', activeLayers: ['global'] };

describe('a turn without a session is scrubbed message by message', () => {
  let core: FakeCore;
  let sent: string[];
  beforeEach(() => {
    core = new FakeCore().install();
    sent = [];
    // As the core: each message between the joints is scrubbed on its own.
    core.extra.privacy_filter_scrub = (a) => {
      const text = String((a.request as Record<string, unknown>).text);
      sent.push(text);
      const cleanText = text
        .split(SCRUB_DELIMITER)
        .map((m) => m.replaceAll('kari@example.no', '[EMAIL_01]'))
        .join(SCRUB_DELIMITER);
      return { cleanText, piiCount: 1, categoryCounts: { EMAIL: 1 }, roundtripMapHash: 'm', cleanQueryHash: 'c', queryHash: 'q', activeLayerManifest: null };
    };
  });
  afterEach(() => {
    delete window.__ipc;
  });

  it.each([
    ['plain messages', ['Be brief.', 'mail kari@example.no', 'Done.', 'and again kari@example.no'], ['Be brief.', 'mail [EMAIL_01]', 'Done.', 'and again [EMAIL_01]']],
    [
      'an answer that holds the joint itself',
      ['Be brief.', 'bravo first', `Noted${SCRUB_DELIMITER}kari@example.no`, 'plain hello message'],
      ['Be brief.', 'bravo first', 'Noted[EMAIL_01]', 'plain hello message'],
    ],
  ])('%s', async (_name, contents, clean) => {
    const roles: ChatMessageWire['role'][] = ['system', 'user', 'assistant', 'user'];
    const messages = contents.map((content, i) => ({ role: roles[i], content }));
    const out = await scrubStep({ t, messages, sessionId: null, turnId: 't1', profileId: 'p', privacy: PRIVACY });
    expect(sent).toHaveLength(1);
    expect(sent[0].split(SCRUB_DELIMITER)).toHaveLength(messages.length);
    expect(out.merged).toBe(false);
    expect(out.messages).toEqual(clean.map((content, i) => ({ role: roles[i], content })));
    expect(out.scrubbedText).toBe(clean[clean.length - 1]);
    for (const m of out.messages) expect(m.content).not.toContain('ZARN_PF_DELIM');
  });
});
