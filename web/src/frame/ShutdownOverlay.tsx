import './shutdown.css';
import { useStore } from '../lib/store';
import { shutdownStore } from './shutdown';

// Fixed English texts: the window is closing and the language tables may be
// the very thing being torn down.
const CARDS: Record<string, { modifier: string; headline: string; subtext: string }> = {
  warming: {
    modifier: 'warming',
    headline: 'Closing safely…',
    subtext: 'Freeing model memory and shutting down background processes.',
  },
  clean: { modifier: 'clean', headline: 'Closed safely', subtext: 'Models unloaded, memory released.' },
  forced: { modifier: 'forced', headline: 'Closed with force-kill', subtext: 'Sidecar required force-kill but is gone now.' },
  leaked: {
    modifier: 'leaked',
    headline: 'Leak detected - check process list',
    subtext: 'A background process may still be holding memory. Open Task Manager to verify.',
  },
  cascade_error: { modifier: 'failed', headline: 'Shutdown error - closing anyway', subtext: 'Cleanup did not complete normally.' },
};

const STAGE_LABELS: Record<string, string> = {
  '0-ollama-unload': 'Unloading local models',
  '1-cooperative': 'Cooperative shutdown',
  '2-await-clean': 'Awaiting clean exit',
  '3-forced-kill': 'Forced kill',
  '4-tree-kill': 'Process-tree kill',
};

const STATUS_MARKS: Record<string, string> = { starting: '…', ok: '✓', timeout: 'timeout', leaked: 'LEAKED' };
const STATUS_CLASSES: Record<string, string> = { ok: 'ok', leaked: 'leaked', timeout: 'warn' };

export function stageLabel(stage: string): string {
  return STAGE_LABELS[stage] ?? stage;
}
export function statusMark(status: string): string {
  return STATUS_MARKS[status] ?? status;
}
export function statusClass(status: string): string {
  return `shutdown-log__status--${STATUS_CLASSES[status] ?? 'pending'}`;
}
export function cardFor(outcome: string | null) {
  return (outcome !== null && CARDS[outcome]) || CARDS.warming;
}

export function ShutdownOverlay() {
  const { visible, outcome, stages } = useStore(shutdownStore, (s) => s);
  if (!visible) return null;
  const card = cardFor(outcome);
  return (
    <div className="shutdown-overlay" role="dialog" aria-modal="true" aria-live="polite" aria-busy={outcome === null}>
      <div className={`shutdown-overlay__card shutdown-overlay__card--${card.modifier}`}>
        {outcome === null && <div className="shutdown-overlay__spinner" aria-hidden="true" />}
        <h2 className="shutdown-overlay__headline">{card.headline}</h2>
        <p className="shutdown-overlay__subtext">{card.subtext}</p>
      </div>
      <div className="shutdown-log" aria-hidden="true">
        <div className="shutdown-log__header">shutdown stages</div>
        {stages.length === 0 ? (
          <div className="shutdown-log__empty">waiting…</div>
        ) : (
          stages.map((s, i) => (
            <div key={i} className="shutdown-log__row">
              <span className="shutdown-log__stage">{stageLabel(s.stage)}</span>
              <span className={`shutdown-log__status ${statusClass(s.status)}`}>{statusMark(s.status)}</span>
            </div>
          ))
        )}
      </div>
    </div>
  );
}
