// The scrub stage of a turn: the privacy settings it runs under, a scrub
// started early while the gate asks, and what the scrub leaves for the later
// steps (the scrubbed messages, or a reference to them kept in the core).
import { tracePhase } from '../../lib/phaseTrace';
import { INJECTION_GUARD_OFF } from '../../stores/appState';
import { PII_OFF, privacyStore, reverseSubstitute, scrubberInForce, scrubbedMessages } from '../../stores/privacyStore';
import { isShadow, sessionStore } from '../../stores/sessionStore';
import { retrievalApplies } from './context';
import type { ChatMessageWire } from '../streamClient';
import { scrubAhead, scrubStep, type ScrubbedRef, type ScrubOutcome, type TurnPrivacy } from './privacy';
import { LOCAL_ROUTE } from './route';
import { GO, withdrawn, type StepEnd, type Turn, type TurnHost } from './turnState';

function privacySettings(): TurnPrivacy {
  const p = privacyStore.get().privacyFilter;
  const scrubberModel = scrubberInForce(p);
  return {
    scrubberModel,
    userPiiBypass: scrubberModel === PII_OFF,
    injectionGuardModel: p.injectionGuardModel || INJECTION_GUARD_OFF,
    activeLayers: p.activeLayers.length > 0 ? p.activeLayers : ['global'],
  };
}

export function readPrivacySettings(turn: Turn): void {
  turn.privacy = privacySettings();
}

// Below this much text a turn hands over the whole conversation about as
// quickly as a delta: scrubbing ahead would only add work to the opening.
export const SCRUB_AHEAD_FROM_CHARS = 256 * 1024;

// A saved chat just opened with a long history: the core scrubs it now, so
// the first turn costs what the later ones do.
export function scrubOpenedChat(sessionId: string, messages: ChatMessageWire[]): void {
  if (isShadow(sessionId)) return;
  const privacy = privacySettings();
  if (privacy.userPiiBypass) return;
  let chars = 0;
  for (const m of messages) chars += m.content.length;
  if (chars < SCRUB_AHEAD_FROM_CHARS) return;
  void scrubAhead(sessionId, messages, privacy.activeLayers);
}

function scrubOf(turn: Turn, sessionId: string | null): Promise<ScrubOutcome> {
  return scrubStep({
    t: turn.inputs.t,
    messages: turn.sendMessages,
    sessionId,
    turnId: turn.assistantId,
    profileId: turn.inputs.profileId,
    privacy: turn.privacy,
  });
}

// The scrub of a turn in a saved session without Use docs depends on
// nothing the later steps decide: it starts before the turn is drawn, so
// the core scrubs while the page draws.
export function startScrubEarly(turn: Turn): void {
  const active = sessionStore.get().activeSessionId;
  if (active === null || isShadow(active) || retrievalApplies()) return;
  turn.earlyScrub = { messages: turn.sendMessages, sessionId: active, outcome: scrubOf(turn, active) };
}

// The new scrub stores its map under the same turn: the old map is gone
// before it is asked.
export async function restartScrub(turn: Turn): Promise<void> {
  const early = turn.earlyScrub;
  turn.earlyScrub = null;
  if (early !== null) await forgetScrub(turn, early);
  readPrivacySettings(turn);
  startScrubEarly(turn);
}

// A turn stopped or withdrawn before its scrub was used leaves no map of
// the user's values behind: reading a map once removes it.
export function forgetUnusedScrub(turn: Turn): void {
  const early = turn.earlyScrub;
  if (early === null || turn.scrub !== null) return;
  void forgetScrub(turn, early);
}

async function forgetScrub(turn: Turn, early: NonNullable<Turn['earlyScrub']>): Promise<void> {
  const s = await early.outcome;
  if (!s.result || s.result.piiCount === 0) return;
  // Ignored: only removes a map nothing will read; nothing shown depends on it.
  await reverseSubstitute({ text: '', sessionId: early.sessionId, turnId: turn.assistantId, profileId: turn.inputs.profileId }).catch(() => {});
}

export async function scrubTurn(host: TurnHost, turn: Turn): Promise<StepEnd> {
  const early = turn.earlyScrub;
  const s =
    early !== null && early.messages === turn.sendMessages && early.sessionId === turn.sessionId
      ? await early.outcome
      : await scrubOf(turn, turn.sessionId);
  tracePhase('turn-scrubbed');
  turn.scrub = s;
  turn.mapSessionId = turn.sessionId;
  turn.sendMessages = s.messages;
  if (s.failedPattern) return withdrawn(turn.inputs.t('loquenta.errors.custom_pattern_failed', s.failedPattern));
  if (s.unreadable) return withdrawn(notChecked(turn, messageKind(turn, s.unreadable.at), s.unreadable.reason));
  if (s.failed !== undefined) {
    turn.toldOnceSent.push({
      variant: 'warn',
      title: turn.inputs.t('toasts.privacyFilter.scrub_failed'),
      message: turn.inputs.t('toasts.privacyFilter.scrub_failed_detail', { reason: s.failed }),
    });
  }
  if (s.scrubbed !== null) await takeScrubbed(turn, s.scrubbed);
  // Text the filter could not clean never leaves the device: without a
  // scrub result (and with the filter on) the turn is answered locally.
  if (s.result === null && !turn.privacy.userPiiBypass && turn.route.routeDestination !== 'local') {
    turn.route = { ...LOCAL_ROUTE, searchProvider: turn.route.searchProvider };
  }
  if (s.userPii) {
    const pii = s.userPii;
    turn.user = { ...turn.user, pii };
    host.patchMessage(turn.user.id, (m) => ({ ...m, pii }));
  }
  return GO;
}

// Which text of the turn the user is told the filter could not check.
export type CheckedText = 'message' | 'persona' | 'passage' | 'plan';

// The kind of the turn's message at `at`: the persona's prompt leads the
// conversation, the passages follow it.
function messageKind(turn: Turn, at: number): CheckedText {
  if (at === 0 && turn.persona.answererPrompt !== '') return 'persona';
  return at === turn.passagesAt ? 'passage' : 'message';
}

// A turn holding a text the filter cannot check sends nothing, wherever it
// was going, and says which text kept it back.
export function notChecked(turn: Turn, text: CheckedText, reason: string): string {
  const provider = turn.route.externalProvider?.displayName ?? turn.model;
  return turn.inputs.t(`loquenta.errors.not_checked_${text}`, { provider, reason });
}

// Only the local route without web search sends the scrubbed conversation
// by reference; every other step reads its messages, fetched once. Should
// that fail, the turn stays on the device, where the reference serves.
async function takeScrubbed(turn: Turn, ref: ScrubbedRef): Promise<void> {
  const r = turn.route;
  if (r.effectiveEngineChoice === 'local_only' && r.searchProvider === null) {
    turn.scrubbedRef = ref;
    return;
  }
  try {
    turn.sendMessages = await scrubbedMessages(ref.sessionId, ref.turnId);
  } catch {
    turn.scrubbedRef = ref;
    turn.route = { ...LOCAL_ROUTE, searchProvider: null };
  }
}
