import { describe, expect, it } from 'vitest';
import { STEP_CHARS, stepEnd } from './answerSteps';

describe('where a step of a streamed answer ends', () => {
  const pad = 'a'.repeat(STEP_CHARS - 1);
  it.each([
    ['a short rest is shown whole', 'hello', 0, 5],
    ['a long rest stops one step further on', 'b'.repeat(3 * STEP_CHARS), STEP_CHARS, 2 * STEP_CHARS],
    ['a step that would end inside a surrogate pair stops before it', `${pad}😀tail`, 0, STEP_CHARS - 1],
    ['a step that ends after a whole pair keeps it', `${pad.slice(1)}😀tail`, 0, STEP_CHARS],
    ['nothing new, nothing shown', 'abc', 3, 3],
  ])('%s', (_, text, from, end) => {
    expect(stepEnd(text, from)).toBe(end);
  });
});
