import './dashboard.css';
import { Bot, Cpu, MessageSquarePlus, ShieldCheck, Vault } from 'lucide-react';
import type { TFunction } from '../i18n/translate';
import { useStore } from '../lib/store';
import { initialRuntimeReport, runtimeNeedsSetup, runtimeStore } from '../runtime/aiRuntime';
import { useRuntimeWatch } from '../runtime/runtimeWatch';
import { BUILTIN_SCRUBBER } from '../stores/appState';
import { corpusStore } from '../stores/corpusStore';
import { privacyStore } from '../stores/privacyStore';
import { sessionStore } from '../stores/sessionStore';

const SHOWN = 3;

function parseObject(raw: unknown): Record<string, unknown> | null {
  if (typeof raw === 'string') {
    try {
      const v = JSON.parse(raw);
      return v !== null && typeof v === 'object' ? (v as Record<string, unknown>) : null;
    } catch {
      return null;
    }
  }
  return raw !== null && typeof raw === 'object' ? (raw as Record<string, unknown>) : null;
}

// A listed entry carries its title itself, in a meta record or in the meta's JSON text.
export function entryTitle(entry: unknown): string {
  const e = parseObject(entry);
  if (!e) return '';
  for (const candidate of [e, parseObject(e.meta), parseObject(e.metaRaw)]) {
    if (candidate && typeof candidate.title === 'string') return candidate.title;
  }
  return '';
}

export function scrubberText(t: TFunction, scrubber: string): string {
  if (scrubber === BUILTIN_SCRUBBER) return t('dashboard.pf_builtin');
  if (scrubber === 'PII_OFF') return t('dashboard.pf_off');
  return scrubber;
}

interface Props {
  t: TFunction;
  displayName: string;
  onOpenModule: (id: string) => void;
  onOpenAuditVault: () => void;
}

export function Dashboard({ t, displayName, onOpenModule, onOpenAuditVault }: Props) {
  const report = useStore(runtimeStore, (s) => s.localAiRuntime);
  const selected = useStore(runtimeStore, (s) => s.selectedLocalModel);
  const sessions = useStore(sessionStore, (s) => s.active);
  const corpora = useStore(corpusStore, (s) => s.corpora);
  const scrubber = useStore(privacyStore, (s) => s.privacyFilter.scrubberModel);
  // Taken when the dashboard is drawn; nothing refreshes it.
  const now = new Date();
  const date = now.toLocaleDateString(undefined, { weekday: 'long', month: 'long', day: 'numeric' });
  const time = now.toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' });
  useRuntimeWatch();
  const detected = report.status === 'detected';
  // A runtime that cannot be reached has no models to count: the row says why
  // instead ("No models installed" would claim it answered).
  const unreachable = report !== initialRuntimeReport && runtimeNeedsSetup(report.status);
  const modelsLine =
    (unreachable
      ? t(`ai_runtime.status.${report.status}`)
      : report.models.length > 0
        ? t('dashboard.models_available', { count: report.models.length })
        : t('dashboard.no_models')) + (selected ? ` · ${selected}` : '');

  return (
    <div className="welcome-dashboard">
      <header className="welcome-dashboard__header">
        <div>
          <h2 className="welcome-dashboard__greeting">
            {displayName ? t('dashboard.greeting', { name: displayName }) : t('dashboard.greeting_anon')}
          </h2>
          <p className="welcome-dashboard__app">{t('app.name')}</p>
        </div>
        <p className="welcome-dashboard__clock">{`${date} · ${time}`}</p>
      </header>
      <div className="welcome-dashboard__cards">
        <section className="dashboard-card" data-card="health">
          <h3>
            <ShieldCheck size={14} aria-hidden="true" /> {t('dashboard.system_health')}
          </h3>
          <p className="dashboard-row">
            <span className={`dashboard-dot dashboard-dot--${detected ? 'ok' : 'warn'}`} aria-hidden="true" />
            {detected ? t('dashboard.ollama_connected') : t('dashboard.ollama_not_detected')}
          </p>
          <p className="dashboard-row">
            <span className="dashboard-dot" aria-hidden="true" />
            {modelsLine}
          </p>
          <p className="dashboard-row">
            <span className="dashboard-dot" aria-hidden="true" />
            {`${t('dashboard.privacy_filter')}: ${scrubberText(t, scrubber)}`}
          </p>
        </section>
        <section className="dashboard-card" data-card="workspace">
          <h3>
            <Bot size={14} aria-hidden="true" /> {t('dashboard.workspace_glance')}
          </h3>
          <p className="dashboard-row">
            {t('dashboard.session_count', { count: sessions.length })} · {t('dashboard.corpus_count', { count: corpora.length })}
          </p>
          {sessions.length === 0 && corpora.length === 0 ? (
            <p className="dashboard-muted">{t('dashboard.no_workspace_data')}</p>
          ) : (
            <ul className="dashboard-list">
              {sessions.slice(0, SHOWN).map((s, i) => (
                <li key={`s${i}`}>{entryTitle(s) || t('dashboard.untitled_session')}</li>
              ))}
              {corpora.slice(0, SHOWN).map((c, i) => (
                <li key={`c${i}`}>{entryTitle(c)}</li>
              ))}
            </ul>
          )}
        </section>
        <section className="dashboard-card" data-card="actions">
          <h3>{t('dashboard.quick_actions')}</h3>
          <div className="dashboard-actions">
            <button type="button" className="btn" onClick={() => onOpenModule('loquenta')}>
              <MessageSquarePlus size={14} aria-hidden="true" /> {t('dashboard.action_new_chat')}
            </button>
            <button type="button" className="btn" onClick={() => onOpenModule('ai_runtime')}>
              <Cpu size={14} aria-hidden="true" /> {t('dashboard.action_ai_runtime')}
            </button>
            <button type="button" className="btn" onClick={onOpenAuditVault}>
              <Vault size={14} aria-hidden="true" /> {t('dashboard.action_audit_vault')}
            </button>
          </div>
        </section>
      </div>
    </div>
  );
}
