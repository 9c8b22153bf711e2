import './updates.css';
import { useEffect, useRef, useState } from 'react';
import { ShieldCheck, X } from 'lucide-react';
import type { TFunction } from '../i18n/translate';
import { useStore } from '../lib/store';
import { Dialog } from '../frame/Dialog';
import { APP_VERSION, compareVersions } from '../lib/version';
import { findReleaseNote, RELEASE_NOTES } from './releaseNotes';
import { downloadPercent, updateStore, type UpdateInfo, type UpdatePhase } from './updater';

export const CONFIRM_WORD = 'UPDATE';

interface Props {
  t: TFunction;
  updateView: boolean;
  updateCheckEnabled: boolean;
  onSetUpdateCheck: (on: boolean) => void;
  onCheck: (force: boolean) => void;
  onDownload: () => Promise<boolean>;
  onInstall: () => void;
  onDismiss: () => void;
  onClose: () => void;
}

function availableInfo(p: UpdatePhase): UpdateInfo | null {
  return p.phase === 'available' || p.phase === 'downloading' || p.phase === 'ready' ? p.info : null;
}

// Versions of the rail: the release notes, the running one and a found one, newest first.
export function railVersions(available: string | null): string[] {
  const set = new Set<string>(RELEASE_NOTES.map((r) => r.version));
  set.add(APP_VERSION);
  if (available) set.add(available);
  return [...set].sort((a, b) => compareVersions(b, a));
}

// The update's phase and what the panel does as it moves: opening in the idle
// phase checks when the user allowed it; a found release is shown; a download
// the user asked to install once ready opens the confirmation when it is.
function useUpdatePhase(props: Props) {
  const phase = useStore(updateStore, (s) => s);
  const info = availableInfo(phase);
  const [chosen, setSelected] = useState<string>(() => (props.updateView && info ? info.version : APP_VERSION));
  const [confirmOpen, setConfirmOpen] = useState(false);
  const confirmWhenReady = useRef(false);

  useEffect(() => {
    if (updateStore.get().phase === 'idle' && props.updateCheckEnabled) props.onCheck(false);
    // Once per opening.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    if ((phase.phase === 'available' || phase.phase === 'ready') && info) setSelected(info.version);
    if (phase.phase === 'ready' && confirmWhenReady.current) {
      confirmWhenReady.current = false;
      setConfirmOpen(true);
    }
    // The phase object changes on every transition.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [phase.phase]);

  const downloadThenConfirm = () => {
    confirmWhenReady.current = true;
    void props.onDownload();
  };
  return { phase, info, chosen, setSelected, confirmOpen, setConfirmOpen, downloadThenConfirm };
}

export function VersionHistoryPanel(props: Props) {
  const { t } = props;
  const { phase, info, chosen, setSelected, confirmOpen, setConfirmOpen, downloadThenConfirm } = useUpdatePhase(props);
  const rail = railVersions(info?.version ?? null);
  // A found release that failed or was dismissed leaves the rail; so does its detail.
  const selected = rail.includes(chosen) ? chosen : APP_VERSION;

  return (
    <Dialog backdropClassName="version-history__backdrop" className="version-history" aria-label={t('versionHistory.title')} onClose={props.onClose}>
      <header className="version-history__header">
        <h2>{t('versionHistory.title')}</h2>
        <button type="button" className="icon-button" aria-label={t('common.close')} data-dialog-close onClick={props.onClose}>
          <X size={14} aria-hidden="true" />
        </button>
      </header>
      <div className="version-history__body">
        <VersionRail t={t} rail={rail} selected={selected} found={info?.version ?? null} onSelect={setSelected} />
        <div className="version-history__detail">
          <VersionDetail t={t} selected={selected} info={info} verified={phase.phase === 'available' || phase.phase === 'ready'} />
          {phase.phase === 'error' && (
            <div className="version-history__error" role="alert" data-code={phase.code}>
              {phase.code === 'audit_seal_failed'
                ? t('common.audit_seal_failed', { reason: phase.message })
                : t(`versionHistory.errors.${phase.code === 'signature_failed' || phase.code === 'network_failed' ? phase.code : 'unknown'}`)}
            </div>
          )}
          <UpdateActions t={t} phase={phase} props={props} onDownloadThenConfirm={downloadThenConfirm} onConfirm={() => setConfirmOpen(true)} />
          <UpdateSettings t={t} enabled={props.updateCheckEnabled} onChange={props.onSetUpdateCheck} />
        </div>
      </div>
      {confirmOpen && info && <ConfirmInstall t={t} version={info.version} onClose={() => setConfirmOpen(false)} onInstall={props.onInstall} />}
    </Dialog>
  );
}

interface RailProps {
  t: TFunction;
  rail: string[];
  selected: string;
  found: string | null;
  onSelect: (version: string) => void;
}

function VersionRail({ t, rail, selected, found, onSelect }: RailProps) {
  return (
    <ul className="version-history__rail" aria-label={t('versionHistory.rail.label')}>
      {rail.map((v) => (
        <li key={v}>
          <button
            type="button"
            className={`version-history__version${v === selected ? ' version-history__version--active' : ''}`}
            aria-pressed={v === selected}
            // The panel opens on the version shown, a control a stray
            // key cannot harm (the update-check setting below it would
            // flip at one Space).
            data-autofocus={v === selected ? '' : undefined}
            data-version={v}
            onClick={() => onSelect(v)}
          >
            <span>{v}</span>
            {v === APP_VERSION && <small className="version-history__tag">{t('versionHistory.rail.current_label')}</small>}
            {found && v === found && compareVersions(v, APP_VERSION) > 0 && (
              <small className="version-history__tag version-history__tag--new">{t('versionHistory.rail.new_label')}</small>
            )}
          </button>
        </li>
      ))}
    </ul>
  );
}

// The chosen version's title, date and notes: the release notes' own, or the found release's.
function VersionDetail({ t, selected, info, verified }: { t: TFunction; selected: string; info: UpdateInfo | null; verified: boolean }) {
  const note = findReleaseNote(selected);
  const notes = note?.notes ?? (info && info.version === selected ? info.notes : null);
  const pubDate = note?.pubDate ?? (info && info.version === selected ? info.pubDate : null);
  return (
    <>
      <h3>{t('versionHistory.detail.current_version', { version: selected })}</h3>
      {note && <p className="version-history__title">{note.title}</p>}
      {pubDate && (
        <p className="version-history__date">
          {t('versionHistory.detail.released')} {pubDate}
        </p>
      )}
      {verified && (
        <p className="version-history__verified">
          <ShieldCheck size={13} aria-hidden="true" /> {t('versionHistory.detail.signature_verified')}
        </p>
      )}
      <h4>{t('versionHistory.detail.release_notes')}</h4>
      <pre className="version-history__notes" dir="auto">{notes ?? t('versionHistory.detail.no_notes')}</pre>
    </>
  );
}

interface ActionsProps {
  t: TFunction;
  phase: UpdatePhase;
  props: Props;
  onDownloadThenConfirm: () => void;
  onConfirm: () => void;
}

// What the user can do in the phase the update is in.
function UpdateActions({ t, phase, props, onDownloadThenConfirm, onConfirm }: ActionsProps) {
  return (
    <div className="version-history__actions">
      {(phase.phase === 'idle' || phase.phase === 'no_update' || phase.phase === 'error') && (
        <button type="button" className="btn" data-action="check" onClick={() => props.onCheck(true)}>
          {t('versionHistory.actions.check_now')}
        </button>
      )}
      {phase.phase === 'no_update' && <span className="version-history__muted">{t('versionHistory.status.up_to_date')}</span>}
      {phase.phase === 'checking' && <span className="version-history__muted">{t('versionHistory.actions.checking')}</span>}
      {phase.phase === 'available' && (
        <>
          <button type="button" className="btn" data-action="download" onClick={() => void props.onDownload()}>
            {t('versionHistory.actions.download_only')}
          </button>
          <button type="button" className="btn btn--primary" data-action="download-restart" onClick={onDownloadThenConfirm}>
            {t('versionHistory.actions.download_and_restart')}
          </button>
          <button type="button" className="btn" data-action="dismiss" onClick={props.onDismiss}>
            {t('versionHistory.actions.dismiss')}
          </button>
        </>
      )}
      {phase.phase === 'downloading' && (
        <span className="version-history__muted" data-progress>
          {t('versionHistory.actions.downloading', { percent: downloadPercent(phase.received, phase.total) })}
        </span>
      )}
      {phase.phase === 'ready' && (
        <>
          <span className="version-history__muted">{t('versionHistory.actions.ready_to_install')}</span>
          <button type="button" className="btn btn--primary" data-action="restart" onClick={onConfirm}>
            {t('versionHistory.actions.download_and_restart')}
          </button>
        </>
      )}
      {phase.phase === 'installing' && <span className="version-history__muted">{t('versionHistory.actions.installing')}</span>}
    </div>
  );
}

function UpdateSettings({ t, enabled, onChange }: { t: TFunction; enabled: boolean; onChange: (on: boolean) => void }) {
  return (
    <section className="version-history__settings">
      <h4>{t('versionHistory.settings.heading')}</h4>
      <label className="checkbox-row">
        <input type="checkbox" name="updateCheckEnabled" checked={enabled} onChange={(e) => onChange(e.target.checked)} />
        <span>{t('versionHistory.settings.enable_label')}</span>
      </label>
      <p className="version-history__muted">{t('versionHistory.settings.enable_description')}</p>
      <p className="version-history__muted">{t('versionHistory.settings.never_auto')}</p>
      <p className="version-history__muted">{t('versionHistory.settings.saves_automatically')}</p>
    </section>
  );
}

// The install asks for the confirmation word typed out.
function ConfirmInstall({ t, version, onClose, onInstall }: { t: TFunction; version: string; onClose: () => void; onInstall: () => void }) {
  const [confirmText, setConfirmText] = useState('');
  return (
    <Dialog className="version-history__confirm" aria-label={t('versionHistory.confirm.title')} onClose={onClose}>
      <h3>{t('versionHistory.confirm.title')}</h3>
      <p>{t('versionHistory.confirm.body', { version })}</p>
      <input
        type="text"
        name="confirmUpdate"
        value={confirmText}
        placeholder={t('versionHistory.confirm.placeholder')}
        onChange={(e) => setConfirmText(e.target.value)}
      />
      <div className="version-history__actions">
        <button type="button" className="btn" onClick={onClose}>
          {t('versionHistory.confirm.cancel')}
        </button>
        <button
          type="button"
          className="btn btn--primary"
          data-action="install"
          disabled={confirmText.trim() !== CONFIRM_WORD}
          onClick={() => {
            onClose();
            onInstall();
          }}
        >
          {t('versionHistory.confirm.submit')}
        </button>
      </div>
    </Dialog>
  );
}
