import { useState } from 'react';
import { flushSync } from 'react-dom';
import { ChevronRight, ShieldCheck } from 'lucide-react';
import type { TFunction } from '../i18n/translate';
import { Dialog } from '../frame/Dialog';
import { onTabListKeyDown } from '../frame/tabList';
import { CONSENT_VERSION, type ConsentCheckboxes } from '../stores/appState';
import {
  canAcceptConsent,
  CONSENT_CHECKBOXES,
  CONSENT_SECTIONS,
  nextConsentSection,
  type ConsentSectionId,
} from './logic';

interface Props {
  t: TFunction;
  onAccept: (boxes: ConsentCheckboxes) => void;
}

const NO_BOXES: ConsentCheckboxes = {
  aiDisclosure: false,
  localProcessing: false,
  externalApiRedaction: false,
  executionRisks: false,
  rightsAcknowledged: false,
};

export function Consent({ t, onAccept }: Props) {
  const [current, setCurrent] = useState<ConsentSectionId>('ai');
  const [opened, setOpened] = useState<ReadonlySet<ConsentSectionId>>(() => new Set(['ai']));
  const [boxes, setBoxes] = useState<ConsentCheckboxes>(NO_BOXES);
  const allOpened = opened.size === CONSENT_SECTIONS.length;

  const open = (id: ConsentSectionId) => {
    setCurrent(id);
    setOpened((prev) => new Set([...prev, id]));
  };

  return (
    <Dialog backdropClassName="modal-backdrop" className="consent-modal" aria-labelledby="consent-title">
      <header className="gate-header">
        <ShieldCheck size={20} aria-hidden="true" />
        <div>
          <h2 id="consent-title">{t('consent.title')}</h2>
          <p className="gate-subtitle">{t('consent.version_label', { version: CONSENT_VERSION })}</p>
        </div>
      </header>
      <ConsentTabs t={t} current={current} opened={opened} onOpen={open} />
      <ConsentSection t={t} current={current} opened={opened} onOpen={open} />
      {!allOpened && <p className="consent-progress">{t('consent.progress', { read: opened.size, count: CONSENT_SECTIONS.length })}</p>}
      <div className="consent-checkboxes">
        {CONSENT_CHECKBOXES.map((c) => (
          <label key={c.key} className="consent-checkbox">
            <input
              type="checkbox"
              name={c.key}
              checked={boxes[c.key]}
              disabled={!allOpened}
              onChange={(e) => setBoxes((b) => ({ ...b, [c.key]: e.target.checked }))}
            />
            <span>{t(c.textKey)}</span>
          </label>
        ))}
      </div>
      <footer className="gate-footer">
        <button type="button" className="btn btn--primary consent-accept" disabled={!canAcceptConsent(opened, boxes)} onClick={() => onAccept(boxes)}>
          {allOpened ? t('consent.accept') : t('consent.scroll_required')}
        </button>
      </footer>
    </Dialog>
  );
}

interface SectionsProps {
  t: TFunction;
  current: ConsentSectionId;
  opened: ReadonlySet<ConsentSectionId>;
  onOpen: (id: ConsentSectionId) => void;
}

function ConsentTabs({ t, current, opened, onOpen }: SectionsProps) {
  return (
    <div className="consent-tabs" role="tablist" onKeyDown={onTabListKeyDown}>
      {CONSENT_SECTIONS.map((s) => {
        const cls = ['consent-tab'];
        if (s.id === current) cls.push('consent-tab--active');
        if (opened.has(s.id)) cls.push('consent-tab--read');
        return (
          <button
            key={s.id}
            type="button"
            role="tab"
            id={`consent-tab-${s.id}`}
            className={cls.join(' ')}
            title={t(`consent.sections.${s.id}_title`)}
            aria-selected={s.id === current}
            // One Tab stop for the row; the arrow keys move between sections.
            tabIndex={s.id === current ? 0 : -1}
            aria-controls={`consent-panel-${s.id}`}
            data-autofocus={s.id === current ? '' : undefined}
            onClick={() => onOpen(s.id)}
          >
            {t(`consent.tabs.${s.id}`)}
          </button>
        );
      })}
    </div>
  );
}

// The section shown, with a button on to the next one not read yet.
function ConsentSection({ t, current, opened, onOpen }: SectionsProps) {
  const next = nextConsentSection(current, opened);
  return (
    <section className="consent-panel" role="tabpanel" id={`consent-panel-${current}`} aria-labelledby={`consent-tab-${current}`}>
      <h3>{t(`consent.sections.${current}_title`)}</h3>
      <p>{t(`consent.sections.${current}`)}</p>
      {next && (
        <button
          type="button"
          className="btn consent-next"
          onClick={(e) => {
            const form = e.currentTarget.closest('.consent-modal');
            // The last section read: the button goes, and focus moves on
            // to the first of the boxes it has just enabled, in the same
            // event, so that no key pressed meanwhile finds the page itself.
            flushSync(() => onOpen(next));
            if (nextConsentSection(next, new Set([...opened, next])) === null) {
              form?.querySelector<HTMLElement>('.consent-checkbox input')?.focus();
            }
          }}
        >
          {t(`consent.sections.${next}_title`)}
          <ChevronRight size={14} aria-hidden="true" />
        </button>
      )}
    </section>
  );
}
