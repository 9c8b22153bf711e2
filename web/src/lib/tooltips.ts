// The window draws an element's title as a tooltip, laid out whole on the
// window's own thread: a title of megabytes (an answer's link title, a search
// source's address, any text from outside shown as a title) would hold the
// window and every call of the page behind it. As the pointer comes over an
// element, before the window reads its title, each title on the way up is
// clipped to what a tooltip can show.
export const TOOLTIP_CHARS = 500;
export const TOOLTIP_LINES = 10;

export function clippedTooltip(title: string): string {
  const lines = title.split(/\r\n|[\n\r\v\f\u0085\u2028\u2029]/);
  let out = lines.length > TOOLTIP_LINES ? lines.slice(0, TOOLTIP_LINES).join('\n') : title;
  if (out.length > TOOLTIP_CHARS) out = out.slice(0, TOOLTIP_CHARS);
  // Never half of a character outside the Basic Multilingual Plane.
  if (/[\uD800-\uDBFF]$/.test(out)) out = out.slice(0, -1);
  return out === title ? title : `${out}…`;
}

export function clipTitles(from: EventTarget | null): void {
  for (let el = from instanceof Element ? from : null; el; el = el.parentElement) {
    const title = el.getAttribute('title');
    if (title === null || (title.length <= TOOLTIP_CHARS && !/[\n\r\v\f\u0085\u2028\u2029]/.test(title))) continue;
    const clipped = clippedTooltip(title);
    if (clipped !== title) el.setAttribute('title', clipped);
  }
}

// Watches the whole page from its first script on; answers the function that stops.
export function boundTooltips(doc: Document = document): () => void {
  const over = (e: Event) => clipTitles(e.target);
  doc.addEventListener('mouseover', over, true);
  return () => doc.removeEventListener('mouseover', over, true);
}
