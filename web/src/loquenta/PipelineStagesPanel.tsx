// The pipeline stages panel of an assistant message: what the local planner,
// the external model and the local re-voicer each produced, the web search
// that fed the external stage, and the audit seal of the turn, phase by phase.
import { useState, type ReactNode } from 'react';
import { ChevronDown, ChevronRight, Loader2 } from 'lucide-react';
import type { TFunction } from '../i18n/translate';
import type { PipelineStages, StageStatus } from './turn/pipeline';
import { WebSearchDisplay } from './WebSearchDisplay';

type Phase = 'plan_and_retrieve' | 'synthesize' | 'verify' | 'output';

const STATUSES: readonly StageStatus[] = ['queued', 'running', 'done', 'errored', 'stopped'];

function statusOf(v: unknown): StageStatus | undefined {
  return STATUSES.includes(v as StageStatus) ? (v as StageStatus) : undefined;
}

// Errored wins, then running, then stopped (the stages after a stop stay
// queued), then queued; only all-done reads done.
export function combinedStatus(list: (StageStatus | undefined)[]): StageStatus {
  const present = list.filter((s): s is StageStatus => s !== undefined);
  if (present.length === 0) return 'queued';
  for (const s of ['errored', 'running', 'stopped', 'queued'] as const) if (present.includes(s)) return s;
  return 'done';
}

function Badge({ t, status }: { t: TFunction; status: StageStatus }) {
  return (
    <span className={`pipeline-stage__badge pipeline-stage__badge--${status}`}>
      {status === 'running' && <Loader2 size={11} className="pipeline-stage__spinner" aria-hidden />}
      {t(`loquenta.pipelineStages.status.${status}`)}
    </span>
  );
}

function Collapsible({
  className,
  data,
  head,
  initiallyOpen,
  children,
}: {
  className: string;
  data: Record<string, string>;
  head: ReactNode;
  initiallyOpen: boolean;
  children?: ReactNode;
}) {
  // Follows whether the section holds anything until the user toggles it: a
  // phase drawn empty opens when its stage starts.
  const [chosen, setChosen] = useState<boolean | null>(null);
  const open = chosen ?? initiallyOpen;
  const dataAttrs = Object.fromEntries(Object.entries(data).map(([k, v]) => [`data-${k}`, v]));
  return (
    <section className={className} {...dataAttrs}>
      <button type="button" className={`${className}__toggle`} aria-expanded={open} onClick={() => setChosen(!open)}>
        {open ? <ChevronDown size={13} aria-hidden /> : <ChevronRight size={13} aria-hidden />}
        {head}
      </button>
      {open && children && <div className={`${className}__body`}>{children}</div>}
    </section>
  );
}

const RUN_STAGE_KEYS = {
  local_plan: { key: 'local_plan', transparent: false, model: 'local' },
  external: { key: 'external', transparent: true, model: 'external' },
  local_revoice: { key: 'local_revoice', transparent: true, model: 'local' },
} as const;

function RunStage({ t, ps, stage }: { t: TFunction; ps: PipelineStages; stage: keyof typeof RUN_STAGE_KEYS }) {
  const status = statusOf(ps.status[stage]) ?? 'queued';
  const def = RUN_STAGE_KEYS[stage];
  const model = ps.modelLabels?.[def.model];
  const output = ps.outputs[stage] ?? '';
  const base = `loquenta.pipelineStages.${def.key}`;
  return (
    <Collapsible
      className="pipeline-stage"
      data={{ stage, status }}
      initiallyOpen
      head={
        <>
          <span className="pipeline-stage__label">
            {t(`${base}.label`)}
            {model && (
              <>
                {' · '}
                <bdi>{model}</bdi>
              </>
            )}
          </span>
          <span className="pipeline-stage__hint" title={def.transparent ? t(`${base}.transparencyHint`) : undefined}>
            {t(`${base}.hint`)}
          </span>
          <Badge t={t} status={status} />
        </>
      }
    >
      {output !== '' ? (
        <pre className="pipeline-stage__output" dir="auto">
          {output}
        </pre>
      ) : (
        <p className="pipeline-stage__empty">
          {status === 'running' ? t('loquenta.pipelineStages.running') : t('loquenta.pipelineStages.placeholder')}
        </p>
      )}
    </Collapsible>
  );
}

function WebSearchStage({ t, ps }: { t: TFunction; ps: PipelineStages }) {
  const status = statusOf(ps.status.web_search) ?? 'queued';
  if (ps.webSearchPayload) return <WebSearchDisplay t={t} payload={ps.webSearchPayload} />;
  return (
    <section className="pipeline-stage pipeline-stage--web-search" data-stage="web_search" data-status={status}>
      <div className="pipeline-stage__head">
        <span className="pipeline-stage__label">{t('loquenta.pipelineStages.webSearch.label')}</span>
        <span className="pipeline-stage__hint">
          {status === 'running' ? t('loquenta.pipelineStages.webSearch.searching') : t('loquenta.pipelineStages.webSearch.awaiting')}
        </span>
        <Badge t={t} status={status} />
      </div>
    </section>
  );
}

function AuditSealStage({ t, ps }: { t: TFunction; ps: PipelineStages }) {
  const status = statusOf(ps.auditSealStatus) ?? 'queued';
  const p = ps.auditSealPayload;
  const hint = p
    ? t('loquenta.pipelineStages.auditSeal.sealed', { hash: p.entryHash.slice(0, 8), chainPosition: p.chainPosition })
    : status === 'running'
      ? t('loquenta.pipelineStages.auditSeal.sealing')
      : t('loquenta.pipelineStages.auditSeal.awaiting');
  return (
    <section className="pipeline-stage pipeline-stage--audit-seal" data-stage="audit_seal" data-status={status}>
      <div className="pipeline-stage__head">
        <span className="pipeline-stage__label">{t('loquenta.pipelineStages.auditSeal.label')}</span>
        <span className="pipeline-stage__hint" title={p ? p.entryHash : undefined}>
          {hint}
        </span>
        <Badge t={t} status={status} />
      </div>
    </section>
  );
}

export function PipelineStagesPanel({ t, stages }: { t: TFunction; stages: unknown }) {
  if (stages === null || typeof stages !== 'object') return null;
  const ps = stages as PipelineStages;
  const st = ps.status ?? {};
  const outputs = ps.outputs ?? {};
  const safe: PipelineStages = { ...ps, status: st, outputs };
  const has = (k: keyof typeof st) => st[k] !== undefined;
  const phases: { phase: Phase; status: StageStatus; body: ReactNode[] }[] = [
    {
      phase: 'plan_and_retrieve',
      status: combinedStatus([statusOf(st.local_plan), statusOf(st.web_search)]),
      body: [
        has('local_plan') && <RunStage key="plan" t={t} ps={safe} stage="local_plan" />,
        has('web_search') && <WebSearchStage key="ws" t={t} ps={safe} />,
      ].filter(Boolean) as ReactNode[],
    },
    {
      phase: 'synthesize',
      status: statusOf(st.external) ?? 'queued',
      body: has('external') ? [<RunStage key="ext" t={t} ps={safe} stage="external" />] : [],
    },
    {
      phase: 'verify',
      status: statusOf(ps.auditSealStatus) ?? 'queued',
      body: ps.auditSealStatus !== undefined ? [<AuditSealStage key="seal" t={t} ps={safe} />] : [],
    },
    {
      phase: 'output',
      status: statusOf(st.local_revoice) ?? 'queued',
      body: has('local_revoice') ? [<RunStage key="voice" t={t} ps={safe} stage="local_revoice" />] : [],
    },
  ];
  if (phases.every((p) => p.body.length === 0)) return null;
  return (
    <section className="pipeline-stages-panel" role="region" aria-label={t('loquenta.pipelineStages.panelLabel')}>
      {phases.map((p) => (
        <Collapsible
          key={p.phase}
          className="pipeline-phase"
          data={{ phase: p.phase, status: p.status }}
          initiallyOpen={p.body.length > 0}
          head={
            <>
              <span className="pipeline-phase__label">{t(`loquenta.pipelineStages.phase.${p.phase}.label`)}</span>
              <span className="pipeline-phase__hint">{t(`loquenta.pipelineStages.phase.${p.phase}.hint`)}</span>
            </>
          }
        >
          {p.body.length > 0 ? p.body : null}
        </Collapsible>
      ))}
    </section>
  );
}
