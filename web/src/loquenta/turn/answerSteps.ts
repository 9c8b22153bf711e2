// How a streamed answer reaches the page: in steps paced to the window's
// frames (see framePacer), each adding a bounded piece of text, and ended by
// one drawing that marks the answer finished.
//
// A runtime may deliver tens of kilobytes while one step waits for its frame
// (an answer it already had, a fast model beside a slow window). Laid out at
// once, 25 KB held the page for a third of a second on a busy machine, and
// whatever came next (the answer's end, the composer's Send, a click on Stop)
// waited behind it. So a step adds at most STEP_CHARS of new text and the
// rest follows in the next steps, in order, also after the stream has ended:
// the composer offers Send as soon as the stream ends, and the answer's last
// drawing (its final reading, the copy button) comes in a step of its own.
import { withMessage, type Turn, type TurnHost } from './turnState';

export const STEP_CHARS = 4096;

// Where a step from `from` ends: STEP_CHARS further on or at the text's end,
// never between the two halves of a surrogate pair.
export function stepEnd(text: string, from: number): number {
  const end = Math.min(text.length, from + STEP_CHARS);
  if (end === text.length || end === from) return end;
  const last = text.charCodeAt(end - 1);
  return last >= 0xd800 && last <= 0xdbff && end - 1 > from ? end - 1 : end;
}

// The answer as its message ends: the text restored with the user's values
// when that differs, else the streamed text.
export function wholeAnswer(turn: Turn): string {
  return turn.restored ?? turn.accum;
}

function step(host: TurnHost, turn: Turn): void {
  if (turn.drawn) return;
  const end = stepEnd(turn.accum, turn.shown);
  turn.shown = end;
  const text = turn.accum.slice(0, end);
  const last = turn.finalized && end === turn.accum.length;
  if (last) turn.drawn = true;
  host.patchMessage(turn.assistantId, (m) =>
    last ? { ...m, content: text, streaming: false } : m.content === text ? m : { ...m, content: text },
  );
  const stage = turn.liveStage;
  if (stage !== null) host.patchPipelineStage(turn.assistantId, stage, { setText: turn.stageOutputs[stage] ?? '' });
  if (!turn.drawn && (end < turn.accum.length || turn.finalized)) scheduleStep(host, turn);
}

// More text came in (or the stream ended): a step is asked for, once.
export function scheduleStep(host: TurnHost, turn: Turn): void {
  if (turn.stepPending || turn.drawn) return;
  turn.stepPending = true;
  host.schedule(() => {
    turn.stepPending = false;
    step(host, turn);
  });
}

// The stream ended (or never started): the composer's Send comes back at
// once, in a drawing that adds at most one step's text to the answer, with
// the failure's text if any. The rest of the answer and its last drawing
// follow in steps.
export function endAnswer(host: TurnHost, turn: Turn, error: string | null): void {
  turn.finalized = true;
  turn.finalError = error;
  const id = turn.assistantId;
  const fits = turn.accum.length - turn.shown <= STEP_CHARS;
  if (fits) turn.shown = turn.accum.length;
  const text = turn.accum;
  host.store.update((s) => ({
    ...s,
    messages:
      !fits && error === null
        ? s.messages
        : withMessage(s.messages, id, (m) => ({ ...m, ...(fits ? { content: text } : {}), ...(error !== null ? { errorMessage: error } : {}) })),
    isStreaming: false,
    isWaitingFirstToken: false,
    phase: 'finishing',
  }));
  scheduleStep(host, turn);
}

// The answer is shown whole and finished at once, as `text` when given (the
// restored answer, which does not continue the streamed text): before the
// next turn reads the conversation, or once the user's values are back in it.
export function settleAnswer(host: TurnHost, turn: Turn, text?: string): void {
  if (!turn.finalized || (turn.drawn && text === undefined)) return;
  turn.drawn = true;
  turn.shown = turn.accum.length;
  const whole = text ?? turn.accum;
  host.patchMessage(turn.assistantId, (m) => (m.content === whole && !m.streaming ? m : { ...m, content: whole, streaming: false }));
}
