// What a web search gave a turn, shown under its answer: the provider, the
// counts, and the numbered sources the answer's citation marks point at.
import type { TFunction } from '../i18n/translate';
import { openLink } from '../runtime/links';
import { searchErrorHint, type SearchError, type SearchResponse } from './turn/context';

export interface WebSearchDisplayRecord {
  providerId: string;
  providerDisplayName?: string;
  queryScrubbed?: string;
  response?: SearchResponse;
  error?: SearchError;
}

function asRecord(v: unknown): WebSearchDisplayRecord | null {
  if (v === null || typeof v !== 'object') return null;
  const r = v as WebSearchDisplayRecord;
  return typeof r.providerId === 'string' ? r : null;
}

export function WebSearchDisplay({ t, payload }: { t: TFunction; payload: unknown }) {
  const rec = asRecord(payload);
  if (!rec) return null;
  const provider = rec.providerDisplayName || rec.providerId;
  const label = t('loquenta.pipelineStages.webSearch.label');
  if (rec.error) {
    return (
      <section className="pipeline-stage pipeline-stage--web-search" data-stage="web_search" data-status="errored">
        <div className="pipeline-stage__head">
          <span className="pipeline-stage__label">{label}</span>
          <span className="pipeline-stage__badge pipeline-stage__badge--errored">{t('loquenta.pipelineStages.status.errored')}</span>
        </div>
        <p className="pipeline-stage__hint">{searchErrorHint(t, rec.error)}</p>
      </section>
    );
  }
  const r = rec.response;
  if (!r) return null;
  const chunks = r.chunks ?? [];
  const counts = [
    t('loquenta.pipelineStages.webSearch.sources', { count: r.results.length }),
    ...(r.shape === 'chunks' ? [t('loquenta.pipelineStages.webSearch.chunks', { count: chunks.length })] : []),
    t('loquenta.pipelineStages.webSearch.latency', { count: r.latencyMs }),
  ];
  return (
    <section className="pipeline-stage pipeline-stage--web-search" data-stage="web_search" data-status="done">
      <div className="pipeline-stage__head">
        <span className="pipeline-stage__label">{label}</span>
        <span className="pipeline-stage__summary" title={t('loquenta.pipelineStages.webSearch.summaryTooltip')}>
          <bdi>{provider}</bdi>
          {counts.map((c) => ` · ${c}`).join('')}
        </span>
        <span className="pipeline-stage__badge pipeline-stage__badge--done">{t('loquenta.pipelineStages.status.done')}</span>
      </div>
      <ol className="ws-sources" aria-label={t('loquenta.pipelineStages.webSearch.sourcesLabel')}>
        {r.results.map((res, i) => {
          const preview = r.shape === 'snippets' ? (res.snippet ?? '') : (chunks.find((c) => c.sourceUrl === res.url)?.text ?? '');
          return (
            <li key={`${i}-${res.url}`} id={`ws-source-${i + 1}`} className="ws-source">
              <span className="ws-source__index">[{i + 1}]</span>
              <button
                type="button"
                className="ws-source__link"
                title={res.url}
                onClick={() => openLink(t, res.url)}
              >
                <bdi>{res.title}</bdi> — <bdi>{res.sourceHost}</bdi>
              </button>
              {preview !== '' && (
                <p className="ws-source__preview" dir="auto">
                  {preview}
                </p>
              )}
            </li>
          );
        })}
      </ol>
    </section>
  );
}
