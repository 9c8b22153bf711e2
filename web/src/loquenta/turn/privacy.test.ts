// The scrub of a turn without a session: its messages go to the core as one
// text joined by the delimiter, and come back as as many messages, in their
// roles, as written apart from what is scrubbed: no content can form, hide
// or shift a joint.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { tables } from '../../i18n/tables';
import { makeT } from '../../i18n/translate';
import { FakeCore } from '../../test/fakeCore';
import type { ChatMessageWire } from '../streamClient';
import jointCases from './jointCases.json';
import { countPlaceholders, SCRUB_DELIMITER, scrubStep } from './privacy';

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

  // The same table as the core's joint: what each later request carries.
  it.each(jointCases.cases.map((c) => [c.name, c] as const))('%s', async (_name, c) => {
    const messages = c.messages.map(([role, content]) => ({ role: role as ChatMessageWire['role'], content }));
    const out = await scrubStep({ t, messages, sessionId: null, turnId: 't1', profileId: 'p', privacy: PRIVACY });
    expect(sent).toHaveLength(1);
    expect(sent[0].split(SCRUB_DELIMITER)).toHaveLength(messages.length);
    // The joints' NULs are the only ones in the text the core reads.
    expect(sent[0].split('\u0000')).toHaveLength(2 * (messages.length - 1) + 1);
    expect(out.merged).toBe(false);
    expect(out.messages).toEqual(c.carried.map((content, i) => ({ role: messages[i].role, content })));
    expect(out.scrubbedText).toBe(c.carried[c.carried.length - 1]);
  });
});

describe('placeholders counted as values', () => {
  it('leaves out those standing for placeholder-shaped text the user wrote', () => {
    expect(countPlaceholders('is [QUOTED_PLACEHOLDER_01] mine? [EMAIL_01] [EMAIL_01] [GENERIC_API_KEY_02]')).toEqual({
      count: 3,
      labels: { EMAIL: 2, GENERIC_API_KEY: 1 },
      tokens: ['[EMAIL_01]', '[GENERIC_API_KEY_02]'],
    });
    expect(countPlaceholders('[QUOTED_PLACEHOLDER_01] [QUOTED_PLACEHOLDER_02]').count).toBe(0);
  });
});
