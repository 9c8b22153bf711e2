// What the chat shows of its last answer, and the toasts a user closes before
// reaching the composer's buttons.
import { By } from 'selenium-webdriver';
import { waitFor } from './harness.mjs';
import { present } from './gates.mjs';

// The last answer's body, error line, phase and stage statuses, the seal
// hint and the plan and external stages' texts, read in the page in one step
// (the list is redrawn while it streams); null before the first answer.
export const lastAnswer = (driver) =>
  driver.executeScript(`const all = document.querySelectorAll('.loquenta__message--assistant');
    const m = all[all.length - 1];
    if (!m) return null;
    const q = (css) => m.querySelector(css)?.innerText ?? '';
    const attrs = (css, a) => Object.fromEntries([...m.querySelectorAll(css)].map((e) => [e.getAttribute(a), e.getAttribute('data-status')]));
    return { body: q('.loquenta__message-body'), error: q('.loquenta__message-error'),
      phases: attrs('.pipeline-phase', 'data-phase'), stages: attrs('.pipeline-stage', 'data-stage'),
      seal: q('[data-stage="audit_seal"] .pipeline-stage__hint'), plan: q('[data-stage="local_plan"] pre'),
      external: q('[data-stage="external"] pre'), count: all.length };`);

export async function dismissToasts(driver, timeoutMs = 30000) {
  await waitFor(async () => {
    for (const b of await driver.findElements(By.css('.toast__dismiss'))) await b.click().catch(() => {});
    return !(await present(driver, '.toast'));
  }, timeoutMs, 'the toasts to close');
}
