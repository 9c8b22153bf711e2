// The routing gate: a turn that will run on the local model waits here until
// the runtime reports that model loaded; the user may sync it, retry or cancel.
import { call } from '../../coreCommands';
import { errorText } from '../../lib/errors';
import type { TFunction } from '../../i18n/translate';
import { noteRuntimeEvidence, refreshLocalAiRuntime, syncLocalModel, type RuntimeEvidence } from '../../runtime/aiRuntime';
import { pushToast } from '../../toasts/toastStore';

export type GateOutcome =
  | { status: 'proceed'; verifiedModel: string }
  | { status: 'block_mismatch'; loaded: string; intended: string }
  | { status: 'block_not_loaded'; intended: string }
  | { status: 'block_probe_failed'; intended: string; reason: string };

export type GateAnswer = 'sync' | 'retry' | 'cancel';

export const PROBE_RETRY_MS = 250;

interface VerifyOutcome {
  kind?: string;
  loaded?: string;
  intended?: string;
  reason?: string;
  // The runtime watch's: the installed models' names.
  models?: unknown;
}

const rejectionReason = (e: unknown, fallback: string) => (e instanceof Error && e.message ? e.message : fallback);

async function probeLoaded(intended: string, wait: (ms: number) => Promise<unknown>, retryFailed: boolean): Promise<GateOutcome> {
  const ask = async (fallback: string): Promise<VerifyOutcome | GateOutcome> => {
    try {
      return await call('verify_local_model_loaded', { intendedModel: intended });
    } catch (e) {
      return { status: 'block_probe_failed', intended, reason: rejectionReason(e, fallback) };
    }
  };
  let answer = await ask('invoke_threw');
  if ('status' in answer) return answer;
  if (answer.kind === 'probe_failed' && retryFailed) {
    await wait(PROBE_RETRY_MS);
    answer = await ask('invoke_threw_retry');
    if ('status' in answer) return answer;
  }
  return gateOutcome(intended, answer);
}

function gateOutcome(intended: string, answer: VerifyOutcome): GateOutcome {
  switch (answer.kind) {
    case 'match':
      return { status: 'proceed', verifiedModel: answer.loaded ?? intended };
    case 'mismatch':
      return { status: 'block_mismatch', loaded: answer.loaded ?? '', intended };
    case 'not_loaded':
      return { status: 'block_not_loaded', intended };
    default:
      return { status: 'block_probe_failed', intended, reason: answer.reason ?? 'unknown' };
  }
}

// What the gate learned is what the header and the panels show next.
function evidence(outcome: GateOutcome): RuntimeEvidence {
  switch (outcome.status) {
    case 'proceed':
      return { reachable: true, loaded: outcome.verifiedModel };
    case 'block_mismatch':
      return { reachable: true, loaded: outcome.loaded, notLoaded: outcome.intended };
    case 'block_not_loaded':
      return { reachable: true, notLoaded: outcome.intended };
    default:
      return { reachable: false };
  }
}

// An answer of the loaded-model check that came another way (the runtime
// watch's): what it says, the installed models with it, is what the header
// and the panels show next.
export function noteVerifyAnswer(intended: string, answer: unknown): void {
  if (answer === null || typeof answer !== 'object') return;
  const a = answer as VerifyOutcome;
  const installed = Array.isArray(a.models) ? a.models.filter((m): m is string => typeof m === 'string') : undefined;
  noteRuntimeEvidence({ ...evidence(gateOutcome(intended, a)), ...(installed ? { installed } : {}) });
}

// A failed probe is asked once more after a moment (a runtime restarting),
// unless the caller already knows it down and only looks for its return.
export async function checkLoaded(
  model: string,
  wait = (ms: number) => new Promise((r) => setTimeout(r, ms)),
  retryFailed = true,
): Promise<GateOutcome> {
  const outcome = await probeLoaded(model.trim(), wait, retryFailed);
  noteRuntimeEvidence(evidence(outcome));
  return outcome;
}

export interface GateHost {
  t: TFunction;
  show(outcome: GateOutcome | null): void;
  setSyncing(on: boolean): void;
  setSyncError(text: string | null): void;
  ask(): Promise<GateAnswer>;
}

export async function runGate(
  host: GateHost,
  model: string,
  keepAlive: 'session' | '10m',
  engineChoice: string | null,
): Promise<{ proceeded: false } | { proceeded: true; verifiedModel: string | null }> {
  if (engineChoice === 'external_only') return { proceeded: true, verifiedModel: null };
  for (;;) {
    const outcome = await checkLoaded(model);
    if (outcome.status === 'proceed') {
      host.show(null);
      host.setSyncError(null);
      return { proceeded: true, verifiedModel: outcome.verifiedModel };
    }
    host.show(outcome);
    const answer = await host.ask();
    if (answer === 'cancel') {
      host.show(null);
      host.setSyncError(null);
      return { proceeded: false };
    }
    if (answer === 'sync') {
      host.setSyncError(null);
      host.setSyncing(true);
      try {
        await syncLocalModel(outcome.intended, keepAlive);
        // The header's loaded-model badge reads the runtime report.
        await refreshLocalAiRuntime();
        host.setSyncing(false);
        pushToast({
          variant: 'success',
          title: host.t('toasts.routingGate.sync_ok_title'),
          message: host.t('toasts.routingGate.sync_ok_body', { model: outcome.intended }),
        });
      } catch (e) {
        host.setSyncing(false);
        host.setSyncError(errorText(e));
        pushToast({
          variant: 'error',
          title: host.t('toasts.routingGate.sync_failed_title'),
          message: host.t('toasts.routingGate.sync_failed_body', { reason: errorText(e) }),
        });
      }
    }
  }
}
