// The privacy steps of a chat turn: scrub what leaves, restore what comes
// back, the per-turn badge and disclosure, and the send and receive seals.
import { errorText, pastCallBound } from '../../lib/errors';
import type { TFunction } from '../../i18n/translate';
import {
  failedCustomPattern,
  foldCategories,
  prepareConversation,
  reverseSubstitute,
  scrub,
  scrubConversation,
  scrubberForWire,
  scrubTexts,
  type ConversationScrubResponse,
  type ScrubResponse,
} from '../../stores/privacyStore';
import { pushToast } from '../../toasts/toastStore';
import type { ChatMessageWire } from '../streamClient';
import type { PiiSummary, ScrubDisclosure } from '../types';

export const PLACEHOLDER = /\[[A-Z][A-Z0-9_]*_\d{2,}\]/g;
export const SCRUB_DELIMITER = '\u0000__ZARN_PF_DELIM_v1__\u0000';
export const NO_SESSION = 'no-session';

export interface PlaceholderCount {
  count: number;
  labels: Record<string, number>;
  tokens: string[];
}

// The label of the placeholders the filter gives placeholder-shaped text it
// did not mint (the user quoting "[EMAIL_01]"): they stand for text as it
// was written, not for a value of the user's, and count as none.
export const QUOTED_PLACEHOLDER_PREFIX = '[QUOTED_PLACEHOLDER_';

export function countPlaceholders(text: string): PlaceholderCount {
  const labels: Record<string, number> = {};
  const tokens: string[] = [];
  let count = 0;
  for (const m of text.matchAll(PLACEHOLDER)) {
    if (m[0].startsWith(QUOTED_PLACEHOLDER_PREFIX)) continue;
    count++;
    const label = m[0].slice(1, -1).replace(/_\d+$/, '');
    labels[label] = (labels[label] ?? 0) + 1;
    if (!tokens.includes(m[0])) tokens.push(m[0]);
  }
  return { count, labels, tokens };
}

export interface TurnPrivacy {
  scrubberModel: string;
  userPiiBypass: boolean;
  injectionGuardModel: string;
  activeLayers: string[];
}

// The scrubbed conversation a turn's scrub left in the core, for the runtime
// request to take by reference.
export interface ScrubbedRef {
  sessionId: string;
  turnId: string;
}

export interface ScrubOutcome {
  // Empty when the scrubbed messages stayed in the core (`scrubbed`).
  messages: ChatMessageWire[];
  scrubbed: ScrubbedRef | null;
  result: Omit<ScrubResponse, 'cleanText'> | null;
  userPii: PiiSummary | undefined;
  piiCount: number;
  rawCategoryCounts: Record<string, number>;
  placeholderTokens: string[];
  scrubbedText: string | null;
  // The conversation lost a delimiter and went out as one merged message;
  // the core's scrub keeps every joint, so only a fault would set this.
  merged: boolean;
  // One of the user's own patterns could not run on the text: the turn
  // fails, naming it, rather than go out or on without it.
  failedPattern?: { name: string; reason: string };
  // The message the filter could not read (its index in the turn's
  // messages) and why: the turn fails, naming it, rather than go out or on
  // without its check.
  unreadable?: { at: number; reason: string };
  // Why the filter could not run: the turn goes to the local model as it
  // is, and says so once its request has left (not before: a turn that then
  // sends nothing must not read as sent).
  failed?: string;
}

// What a turn that was not scrubbed sends: its messages as they are.
export function noScrub(messages: ChatMessageWire[]): ScrubOutcome {
  return {
    messages,
    scrubbed: null,
    result: null,
    userPii: undefined,
    piiCount: 0,
    rawCategoryCounts: {},
    placeholderTokens: [],
    scrubbedText: null,
    merged: false,
  };
}

// Half of a surrogate pair makes a text no Unicode text: the core cannot
// read it, so the filter cannot check it, and no such text is sent in the
// hope that it will do no harm.
const LONE_SURROGATE = /\p{Cs}/u;

// Why the filter cannot read `text` ("U+D83D", the first half character,
// in any language), or null when it can.
export function unreadableReason(text: string): string | null {
  const m = LONE_SURROGATE.exec(text);
  return m === null ? null : `U+${m[0].charCodeAt(0).toString(16).toUpperCase()}`;
}

// A text of a turn the filter cannot read: `at` is its place among the
// texts handed over.
export class UnreadableText extends Error {
  constructor(
    readonly at: number,
    readonly reason: string,
  ) {
    super(`text ${at} cannot be read (${reason})`);
  }
}

function checkReadable(texts: readonly string[], from = 0): void {
  for (let i = 0; i < texts.length; i++) {
    const reason = unreadableReason(texts[i]);
    if (reason !== null) throw new UnreadableText(from + i, reason);
  }
}

// What a NUL in a message's content becomes in the joined text, as in the
// core's joint: the joint begins and ends with a NUL, so when no content
// holds one the only NULs are the joints' own, and no content (an answer
// ending in a NUL and the delimiter's letters, a stored one holding a whole
// joint) can form, hide or shift a joint. Everything else stays as written.
export const JOINT_NUL_REPLACEMENT = '\uFFFD';

export function contentForJoint(content: string): string {
  return content.replaceAll('\u0000', JOINT_NUL_REPLACEMENT);
}

// The messages as the one text the core's scrub reads, message by message.
export function joinForScrub(messages: ChatMessageWire[]): string {
  return messages.map((m) => contentForJoint(m.content)).join(SCRUB_DELIMITER);
}

// Texts that join a turn's request beside its scrubbed conversation (a plan
// the local model wrote, the persona's prompt, search results) pass the
// turn's scrub under the turn's map: a value the turn replaced keeps its
// placeholder, a new one gets the next, and the answer's restore puts both
// back. With PII off they go as written. A NUL is neutralised either way, as
// in the conversation. Placeholder-shaped text leaves as a placeholder of its
// own, shown back as written, except in the texts `modelWritten` names (by
// index: a plan written from the turn's placeholders), where a placeholder
// the chat's filter minted stands for its value. Fails when the scrub cannot
// run: such a text must not leave; with UnreadableText when one of them
// cannot be read.
export async function scrubIntoTurn(args: {
  texts: string[];
  modelWritten?: number[];
  sessionId: string | null;
  turnId: string;
  profileId: string;
  privacy: Pick<TurnPrivacy, 'scrubberModel' | 'activeLayers' | 'userPiiBypass'>;
}): Promise<{ texts: string[]; replaced: number }> {
  if (args.privacy.userPiiBypass) return { texts: args.texts.map(contentForJoint), replaced: 0 };
  checkReadable(args.texts);
  const r = await scrubTexts({
    texts: args.texts,
    ...(args.modelWritten !== undefined && args.modelWritten.length > 0 ? { modelWritten: args.modelWritten } : {}),
    sessionId: args.sessionId ?? NO_SESSION,
    turnId: args.turnId,
    profileId: args.profileId,
    scrubberModel: scrubberForWire(args.privacy.scrubberModel),
    activeLayers: args.privacy.activeLayers,
  });
  const clean = r.cleanTexts;
  if (!Array.isArray(clean) || clean.length !== args.texts.length || clean.some((x) => typeof x !== 'string')) {
    throw new Error('the privacy filter did not answer every text');
  }
  return { texts: clean, replaced: typeof r.piiCount === 'number' ? r.piiCount : 0 };
}

export async function scrubStep(args: {
  t: TFunction;
  messages: ChatMessageWire[];
  sessionId: string | null;
  turnId: string;
  profileId: string;
  privacy: TurnPrivacy;
}): Promise<ScrubOutcome> {
  const { privacy, messages } = args;
  const none = noScrub(messages);
  if (privacy.userPiiBypass) {
    return { ...none, userPii: { count: 0, bypassed: true, categories: {}, activeLayers: privacy.activeLayers } };
  }
  const request = {
    sessionId: args.sessionId ?? NO_SESSION,
    turnId: args.turnId,
    profileId: args.profileId,
    scrubberModel: scrubberForWire(privacy.scrubberModel),
    activeLayers: privacy.activeLayers,
  };
  try {
    if (args.sessionId !== null) {
      const kept = await scrubKeptConversation(args.sessionId, messages, request);
      return outcomeOf(kept, kept.cleanLast, kept.merged, [], { sessionId: args.sessionId, turnId: args.turnId }, privacy);
    }
    checkReadable(messages.map((m) => m.content));
    const result = await scrub({ ...request, text: joinForScrub(messages) });
    const pieces = result.cleanText.split(SCRUB_DELIMITER);
    const merged = pieces.length !== messages.length;
    const scrubbed: ChatMessageWire[] = merged
      ? [{ role: 'user', content: result.cleanText }]
      : messages.map((m, i) => ({ role: m.role, content: pieces[i] }));
    const last = merged ? result.cleanText : (pieces[pieces.length - 1] ?? '');
    const { cleanText: _whole, ...summary } = result;
    return outcomeOf(summary, last, merged, scrubbed, null, privacy);
  } catch (e) {
    if (e instanceof UnreadableText) return { ...none, unreadable: { at: e.at, reason: e.reason } };
    const failedPattern = failedCustomPattern(errorText(e));
    if (failedPattern !== null) return { ...none, failedPattern };
    return { ...none, failed: pastCallBound(e) ? args.t('loquenta.errors.request_too_large') : errorText(e) };
  }
}

function outcomeOf(
  result: Omit<ScrubResponse, 'cleanText'>,
  last: string,
  merged: boolean,
  messages: ChatMessageWire[],
  scrubbed: ScrubbedRef | null,
  privacy: TurnPrivacy,
): ScrubOutcome {
  const c = countPlaceholders(last);
  const layers = result.activeLayerManifest?.activeLayers ?? privacy.activeLayers;
  return {
    messages,
    scrubbed,
    result,
    userPii: c.count > 0 ? { count: c.count, bypassed: false, categories: foldCategories(c.labels), activeLayers: layers } : undefined,
    piiCount: c.count,
    rawCategoryCounts: c.labels,
    placeholderTokens: c.tokens,
    scrubbedText: last,
    merged,
  };
}

// The conversation the core keeps for a session: what the page last handed
// over and the tag the core gave that state. The contents are the page's own
// strings, so keeping them costs no copy and comparing them is mostly a
// matter of identity.
let keptConversation: { sessionId: string; tag: string; messages: ChatMessageWire[] } | null = null;

const CONVERSATION_UNKNOWN = 'conversation_unknown';

// A long chat just opened is scrubbed ahead in the core, so that its next
// turn hands over and scans only what it adds; that turn waits for it rather
// than send the whole history a second time.
let preparing: { sessionId: string; done: Promise<void> } | null = null;

export function scrubAhead(sessionId: string, messages: ChatMessageWire[], activeLayers: string[]): Promise<void> {
  const before = keptConversation;
  const done = prepareConversation({ sessionId, activeLayers, messages }).then(
    (r) => {
      // A turn that scrubbed meanwhile left the newer state.
      if (keptConversation === before) keptConversation = { sessionId, tag: r.conversationTag, messages };
    },
    // Nothing is lost: the next turn sends the whole conversation as before.
    () => {},
  );
  preparing = { sessionId, done };
  void done.then(() => {
    if (preparing?.done === done) preparing = null;
  });
  return done;
}

function sameMessage(a: ChatMessageWire, b: ChatMessageWire): boolean {
  return a === b || (a.role === b.role && a.content === b.content);
}

// Sends only the messages after the longest prefix the core already holds; a
// core that lost or moved on from that state is sent the whole conversation.
async function scrubKeptConversation(
  sessionId: string,
  messages: ChatMessageWire[],
  request: Record<string, unknown>,
): Promise<ConversationScrubResponse> {
  if (preparing !== null && preparing.sessionId === sessionId) await preparing.done;
  const kept = keptConversation !== null && keptConversation.sessionId === sessionId ? keptConversation : null;
  let base = 0;
  if (kept !== null) {
    const n = Math.min(kept.messages.length, messages.length);
    // The history before the new messages is mostly the same objects.
    while (base < n && sameMessage(kept.messages[base], messages[base])) base++;
  }
  // What the core holds was read before; a whole conversation sent again is
  // checked again.
  const send = (baseCount: number) => {
    checkReadable(
      messages.slice(baseCount).map((m) => m.content),
      baseCount,
    );
    return scrubConversation({
      ...request,
      conversation: {
        baseTag: baseCount > 0 && kept !== null ? kept.tag : '',
        baseCount,
        messages: messages.slice(baseCount),
      },
    });
  };
  let r: ConversationScrubResponse;
  try {
    r = await send(base);
  } catch (e) {
    if (base === 0 || errorText(e) !== CONVERSATION_UNKNOWN) throw e;
    r = await send(0);
  }
  keptConversation = { sessionId, tag: r.conversationTag, messages };
  return r;
}

export interface ReverseOutcome {
  text: string;
  piiCountInbound: number | null;
  inboundLabels: Record<string, number>;
  unmappedCount: number;
  paraphrasedCount: number;
  // The other texts given to restore with the answer, restored.
  others: string[];
}

// Each round-trip map is read once and removed by the core, so this runs
// once per turn; "no-session" matches the scrub of a turn without session.
// Texts shown beside the answer (a pipeline's plan) are restored in the same
// read; the counts are the answer's alone, but for the placeholders no map
// holds, which the core counts over every text it restored.
export async function reverseStep(args: {
  t: TFunction;
  answer: string;
  others?: string[];
  scrub: ScrubOutcome;
  // Texts scrubbed into the turn's map replaced values (see scrubIntoTurn).
  textsReplaced?: boolean;
  sessionId: string | null;
  turnId: string;
  profileId: string;
}): Promise<ReverseOutcome> {
  const others = args.others ?? [];
  const untouched = { text: args.answer, piiCountInbound: null, inboundLabels: {}, unmappedCount: 0, paraphrasedCount: 0, others };
  if (!args.scrub.result) return untouched;
  // A scrub that replaced nothing stored no map for the turn: there is
  // nothing to restore from it and nothing to remove.
  const mapHeld = args.scrub.result.piiCount > 0 || args.textsReplaced === true;
  const request = { sessionId: args.sessionId ?? NO_SESSION, turnId: args.turnId, profileId: args.profileId };
  if (args.answer === '' && others.every((x) => x === '')) {
    // Nothing to restore, but the map of the user's values still goes.
    // Ignored: only removes a map nothing will read; the answer shown does not change.
    if (mapHeld) await reverseSubstitute({ ...request, text: '' }).catch(() => {});
    return untouched;
  }
  const inbound = countPlaceholders(args.answer);
  const paraphrasedCount = args.scrub.placeholderTokens.filter((tok) => !args.answer.includes(tok)).length;
  let text = args.answer;
  let restoredOthers = others;
  // A placeholder no map holds is one the model made up. The core counts
  // them as it restores; counted in the restored text instead, the user's
  // own bracketed text (quoted by the scrub, restored as typed) would count.
  let unmappedCount: number | null = null;
  if (mapHeld) {
    try {
      // The texts go as one, apart at the joint (which a NUL in them cannot
      // form); an answer alone goes as it is.
      const all = [args.answer, ...others];
      const joined = others.length === 0 ? args.answer : joinForScrub(all.map((content) => ({ role: 'assistant', content })));
      const r = await reverseSubstitute({ ...request, text: joined });
      const pieces = typeof r?.revealedText === 'string' ? (others.length === 0 ? [r.revealedText] : r.revealedText.split(SCRUB_DELIMITER)) : [];
      if (pieces.length === all.length) {
        [text, ...restoredOthers] = pieces;
        if (r.mapExisted !== false && typeof r.unmappedPlaceholderCount === 'number') unmappedCount = r.unmappedPlaceholderCount;
      }
    } catch (e) {
      pushToast({
        variant: 'warn',
        title: args.t('toasts.privacyFilter.reverse_failed'),
        message: args.t('toasts.privacyFilter.reverse_failed_detail', { reason: errorText(e) }),
      });
    }
  }
  return {
    text,
    piiCountInbound: inbound.count,
    inboundLabels: inbound.labels,
    unmappedCount: unmappedCount ?? countPlaceholders(text).count,
    paraphrasedCount,
    others: restoredOthers,
  };
}

export function assistantPrivacy(args: {
  scrub: ScrubOutcome;
  reverse: ReverseOutcome;
  bypass: boolean;
  activeLayers: string[];
  externalOnly: boolean;
}): { pii?: PiiSummary; scrubDisclosure?: ScrubDisclosure } {
  const { scrub: s, reverse: r } = args;
  const manifestLayers = s.result?.activeLayerManifest?.activeLayers;
  if (args.bypass) {
    const pii: PiiSummary = { count: 0, bypassed: true, categories: {} };
    if (manifestLayers) pii.activeLayers = manifestLayers;
    return { pii };
  }
  if (!s.result) return {};
  const fromUser = s.piiCount > 0;
  const pii: PiiSummary = {
    count: fromUser ? s.piiCount : (r.piiCountInbound ?? 0),
    bypassed: false,
    categories: foldCategories(fromUser ? s.rawCategoryCounts : r.inboundLabels),
    activeLayers: manifestLayers ?? args.activeLayers,
    hadHallucinatedPlaceholder: r.unmappedCount > 0,
    hadParaphrasedAway: r.paraphrasedCount > 0,
  };
  const out: { pii?: PiiSummary; scrubDisclosure?: ScrubDisclosure } = { pii };
  if (args.externalOnly && s.piiCount > 0 && s.scrubbedText !== null) {
    out.scrubDisclosure = {
      scrubbedText: s.scrubbedText,
      rawCategoryCounts: s.rawCategoryCounts,
      activeLayers: manifestLayers ?? [],
      piiCount: s.piiCount,
    };
  }
  return out;
}

export interface SealContext {
  profileId: string;
  sessionId: string | null;
  turnId: string;
  inferenceModel: string;
  externalModelId: string | null;
  externalProviderId: string | null;
  privacy: TurnPrivacy;
  routeDestination: string;
  injectionVerdict: string | null;
  injectionConfidence: number | null;
  scrub: ScrubOutcome;
  personaId: string;
  webSearchPayload: unknown;
}

export function sendSealRequest(c: SealContext, stagesPlanned: string[] | null): Record<string, unknown> {
  const r = c.scrub.result;
  return {
    eventType: 'audit.ai_chat.send',
    profileId: c.profileId,
    sessionId: c.sessionId,
    interactionId: c.turnId,
    inferenceModel: c.inferenceModel,
    externalModelId: c.externalModelId,
    externalProviderId: c.externalProviderId,
    scrubberModel: c.privacy.scrubberModel,
    routeDestination: c.routeDestination,
    userPiiBypass: c.privacy.userPiiBypass,
    injectionGuardModel: c.privacy.injectionGuardModel,
    injectionVerdict: c.injectionVerdict,
    injectionConfidence: c.injectionConfidence,
    cleanQueryHash: r ? r.cleanQueryHash : null,
    queryHash: r ? r.queryHash : null,
    roundtripMapHash: r ? r.roundtripMapHash : null,
    piiCount: r ? r.piiCount : null,
    activeLayerManifest: r ? r.activeLayerManifest : null,
    categoryCounts: r ? r.rawCategoryCounts : null,
    personaId: c.personaId,
    stagesExecuted: stagesPlanned,
    webSearchPayload: c.webSearchPayload ?? null,
    riskTier: 'low',
    approved: true,
  };
}

export function receiveSealRequest(
  c: SealContext,
  stagesExecuted: string[] | null,
  piiCountInbound: number | null,
  errorText: string | null,
): Record<string, unknown> {
  const send = sendSealRequest(c, stagesExecuted);
  delete send.cleanQueryHash;
  delete send.queryHash;
  const failed = errorText !== null;
  return {
    ...send,
    eventType: 'audit.ai_chat.receive',
    piiCountInbound,
    riskTier: failed ? 'medium' : 'low',
    approved: !failed,
  };
}
