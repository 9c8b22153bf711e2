import './dashboard.css';
import { Bot, Cpu, MessageSquarePlus, ShieldCheck, Vault } from 'lucide-react';
import { formatClock, formatDateTime } from '../i18n/format';
import type { TFunction } from '../i18n/translate';
import { useStore } from '../lib/store';
import { chatModels, initialRuntimeReport, runtimeNeedsSetup, runtimeStore, type LocalAiRuntimeReport } from '../runtime/aiRuntime';
import { useRuntimeWatch } from '../runtime/runtimeWatch';
import { BUILTIN_SCRUBBER } from '../stores/appState';
import { corpusStore } from '../stores/corpusStore';
import { PII_OFF, scrubberInForce } from '../stores/privacyStore';
import { usePrivacyNow } from '../privacy/usePrivacyNow';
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
  if (scrubber === PII_OFF) return t('dashboard.pf_off');
  return scrubber;
}

// The scrubber the next turn runs, named again when an off window ends
// (the built-in filter from then on), with nothing else changed.
function useScrubberInForce(): string {
  const { prefs, now } = usePrivacyNow();
  return scrubberInForce(prefs, now);
}

interface Props {
  t: TFunction;
  // The chosen language, whose own forms write the date and time.
  locale: string;
  displayName: string;
  onOpenModule: (id: string) => void;
  onOpenAuditVault: () => void;
}

// What the dashboard reads from the stores; the dashboard is drawn again on
// any change of them, its clock read anew with it.
function useDashboardFacts() {
  return {
    report: useStore(runtimeStore, (s) => s.localAiRuntime),
    selected: useStore(runtimeStore, (s) => s.selectedLocalModel),
    sessions: useStore(sessionStore, (s) => s.active),
    corpora: useStore(corpusStore, (s) => s.corpora),
  };
}

// The greeting, the product's name and the date and time the dashboard was drawn at.
function Greeting({ t, locale, displayName }: { t: TFunction; locale: string; displayName: string }) {
  // Taken when the dashboard is drawn; nothing refreshes it.
  const now = new Date();
  const date = formatDateTime(locale, now, { weekday: 'long', month: 'long', day: 'numeric' });
  const time = formatClock(locale, now);
  return (
    <header className="welcome-dashboard__header">
      <div>
        <h2 className="welcome-dashboard__greeting">
          {displayName ? t('dashboard.greeting', { name: displayName }) : t('dashboard.greeting_anon')}
        </h2>
        <p className="welcome-dashboard__app">{t('app.name')}</p>
      </div>
      <p className="welcome-dashboard__clock">{`${date} · ${time}`}</p>
    </header>
  );
}

// The system's health: the runtime, its models and the privacy filter.
function HealthCard({ t, report, selected, scrubber }: { t: TFunction; report: LocalAiRuntimeReport; selected: string | null; scrubber: string }) {
  const detected = report.status === 'detected';
  // A runtime that cannot be reached has no models to count: the row says why
  // instead ("No models installed" would claim it answered).
  const unreachable = report !== initialRuntimeReport && runtimeNeedsSetup(report.status);
  // The models counted are those a chat can use: an embedding model serves
  // the documents, not a chat.
  const chat = chatModels(report).length;
  const modelsLine =
    (unreachable
      ? t(`ai_runtime.status.${report.status}`)
      : chat > 0
        ? t('dashboard.models_available', { count: chat })
        : report.models.length > 0
          ? t('dashboard.no_chat_models')
          : t('dashboard.no_models')) + (selected ? ` · ${selected}` : '');
  return (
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
  );
}

// The workspace at a glance: how many sessions and document sets, and the first few of each.
function WorkspaceCard({ t, sessions, corpora }: { t: TFunction; sessions: readonly unknown[]; corpora: readonly unknown[] }) {
  return (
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
            <li key={`s${i}`}>
              <bdi>{entryTitle(s) || t('dashboard.untitled_session')}</bdi>
            </li>
          ))}
          {corpora.slice(0, SHOWN).map((c, i) => (
            <li key={`c${i}`}>
              <bdi>{entryTitle(c)}</bdi>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

// The quick actions: a new chat, the runtime, the audit vault.
function ActionsCard({ t, onOpenModule, onOpenAuditVault }: { t: TFunction; onOpenModule: (id: string) => void; onOpenAuditVault: () => void }) {
  return (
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
  );
}

export function Dashboard({ t, locale, displayName, onOpenModule, onOpenAuditVault }: Props) {
  const { report, selected, sessions, corpora } = useDashboardFacts();
  const scrubber = useScrubberInForce();
  useRuntimeWatch();
  return (
    <div className="welcome-dashboard">
      <Greeting t={t} locale={locale} displayName={displayName} />
      <div className="welcome-dashboard__cards">
        <HealthCard t={t} report={report} selected={selected} scrubber={scrubber} />
        <WorkspaceCard t={t} sessions={sessions} corpora={corpora} />
        <ActionsCard t={t} onOpenModule={onOpenModule} onOpenAuditVault={onOpenAuditVault} />
      </div>
    </div>
  );
}
