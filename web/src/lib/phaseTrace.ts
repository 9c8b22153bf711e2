// A benchmark that sets window.__phaseTrace to an array reads named moments
// of the page's work from it: [name, time] in page milliseconds. Without the
// array nothing is kept.
type PhaseWindow = Window & { __phaseTrace?: [string, number][] };

export function tracePhase(name: string): void {
  if (typeof window === 'undefined') return;
  const trace = (window as PhaseWindow).__phaseTrace;
  if (Array.isArray(trace)) trace.push([name, performance.now()]);
}
