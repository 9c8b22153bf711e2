// The web-search stage of a turn: the review of what the query carries, and
// the search on the scrubbed query when the route names a provider.
import { SEARCH_PROVIDERS } from '../../providers/catalog';
import { privacySeal } from '../../stores/privacyStore';
import { webSearchStep } from './context';
import { answerSealRequest, GO, isPipeline, withdrawn, type SearchReviewAnswer, type SendPreview, type StepEnd, type Turn, type TurnHost } from './turnState';

const SEARCH_REVIEW_EVENTS: Record<SearchReviewAnswer, string> = {
  abort: 'audit.privacy_filter.search_with_pii_cancelled',
  local: 'audit.privacy_filter.search_with_pii_skipped',
  proceed: 'audit.privacy_filter.search_with_pii_approved',
};

// Asks before a query goes to a search provider; every answer is sealed,
// none waits for its seal. A stop lets the review go unanswered.
function reviewSearch(host: TurnHost, turn: Turn, providerName: string): Promise<SearchReviewAnswer> {
  const scrub = turn.scrub!;
  const last = turn.sendMessages[turn.sendMessages.length - 1];
  const preview: SendPreview = {
    scrubbedText: last ? last.content : turn.trimmed,
    piiCount: scrub.piiCount,
    categories: scrub.rawCategoryCounts,
    providerName,
    destination: 'search',
    answersLocally: turn.route.effectiveEngineChoice === 'local_only',
  };
  host.reveal();
  host.patch({ phase: 'confirming' });
  return new Promise((resolve) => {
    const answer = (a: SearchReviewAnswer) => () => {
      if (host.store.get().pendingSearchWithPiiConfirm === null) return;
      host.setWake(null);
      host.patch({ pendingSearchWithPiiConfirm: null, phase: 'preparing' });
      void privacySeal(answerSealRequest(turn, SEARCH_REVIEW_EVENTS[a], 'medium', a === 'proceed', { piiCount: scrub.piiCount }));
      resolve(a);
    };
    host.setWake(() => {
      host.patch({ pendingSearchWithPiiConfirm: null, phase: 'preparing' });
      resolve('abort');
    });
    host.patch({
      pendingSearchWithPiiConfirm: { preview, onAbort: answer('abort'), onLocal: answer('local'), onProceed: answer('proceed') },
    });
  });
}

// The review comes first when the query held personal data, and on the
// local-only route always: that route promised nothing leaves the device.
function searchNeedsReview(turn: Turn): boolean {
  if (turn.route.effectiveEngineChoice === 'local_only') return true;
  return !turn.privacy.userPiiBypass && turn.scrub !== null && turn.scrub.placeholderTokens.length > 0;
}

// Web search on the scrubbed query when the route names a provider; the
// turn is withdrawn when the user cancels it at the review.
export async function webSearch(host: TurnHost, turn: Turn): Promise<StepEnd> {
  const provider = turn.route.searchProvider;
  if (!provider) return GO;
  const scrubbed = turn.scrub !== null && turn.scrub.result !== null;
  if (!scrubbed && !turn.privacy.userPiiBypass) return GO;
  // The search goes over the network and shows its progress on the answer.
  host.reveal();
  if (searchNeedsReview(turn)) {
    const a = await reviewSearch(host, turn, provider.displayName);
    if (a === 'local' || turn.stopped) return GO;
    if (a === 'abort') return withdrawn();
  }
  const kind = SEARCH_PROVIDERS.find((p) => p.id === provider.id)?.searchAdapterKind;
  const out = await webSearchStep({
    t: turn.inputs.t,
    provider: { id: provider.id, displayName: provider.displayName, searchAdapterKind: kind },
    scrubbedMessages: turn.sendMessages,
    trimmed: turn.trimmed,
    piiOff: turn.privacy.userPiiBypass,
    routeIsLocal: turn.route.effectiveEngineChoice === 'local_only',
    profileId: turn.inputs.profileId,
    sessionId: turn.sessionId,
    turnId: turn.assistantId,
    scrubberModel: turn.privacy.scrubberModel,
    activeLayers: turn.privacy.activeLayers,
    stopped: () => turn.stopped,
    pipeline: isPipeline(turn)
      ? {
          setStatus: (status) => host.patchPipelineStage(turn.assistantId, 'web_search', { status }),
          setDisplay: (d) => host.patchPipelineExtras(turn.assistantId, { webSearchPayload: d as unknown as Record<string, unknown> }),
        }
      : undefined,
  });
  turn.sendMessages = out.scrubbedMessages;
  turn.webSearchPayload = out.webSearchPayloadForTurn;
  turn.webSearchContextForPipeline = out.webSearchContextForPipeline;
  if (out.webSearchReplaced) turn.textsReplaced = true;
  const ui = out.webSearchUiPayload;
  if (ui) host.patchMessage(turn.assistantId, (m) => ({ ...m, webSearchPayload: ui as unknown as Record<string, unknown> }));
  return GO;
}
