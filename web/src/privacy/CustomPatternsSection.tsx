// The Custom patterns section and its pattern dialog: the user's own
// patterns, kept with the privacy preferences.
import { useRef, useState } from 'react';
import type { TFunction } from '../i18n/translate';
import { useStore } from '../lib/store';
import { Dialog } from '../frame/Dialog';
import { checkCustomPattern, privacyStore, recordCustomPattern, setCustomPatterns, type PatternRefusal } from '../stores/privacyStore';
import { isValidRegex, newPatternId, regexHash, type CustomPattern, type PatternCategory } from './regions';

const CATEGORIES: PatternCategory[] = ['custom_secret', 'custom_identifier', 'custom_other'];
const CATEGORY_LABEL: Record<PatternCategory, string> = {
  custom_secret: 'privacyFilter.customPatterns.modal.categoryCustomSecret',
  custom_identifier: 'privacyFilter.customPatterns.modal.categoryCustomIdentifier',
  custom_other: 'privacyFilter.customPatterns.modal.categoryCustomOther',
};

function refusalText(t: TFunction, r: PatternRefusal): string {
  if (r.reason === 'too_long') return t('privacyFilter.customPatterns.modal.regexTooLong', { count: r.maxChars });
  if (r.reason === 'too_slow') return t('privacyFilter.customPatterns.modal.regexTooSlow');
  if (r.reason === 'unsupported') return t('privacyFilter.customPatterns.modal.regexUnsupported', { detail: r.detail });
  return t('privacyFilter.customPatterns.modal.regexRejected', { detail: r.detail });
}

// The pattern's text as typed: whether it reads as a regular expression, its
// hash once it does, and why the privacy filter refused it last.
function usePatternSource(editing: CustomPattern | null) {
  const [source, setSource] = useState(editing?.regexSource ?? '');
  const [hash, setHash] = useState(editing?.regexHash ?? '');
  const [invalid, setInvalid] = useState(false);
  const [refused, setRefused] = useState<PatternRefusal | null>(null);
  const latest = useRef(source);
  const onSource = (text: string) => {
    setSource(text);
    setRefused(null);
    latest.current = text;
    if (text.trim() === '') {
      setHash('');
      setInvalid(false);
      return;
    }
    if (!isValidRegex(text)) {
      setInvalid(true);
      setHash('');
      return;
    }
    setInvalid(false);
    void regexHash(text).then((h) => {
      if (latest.current === text) setHash(h);
    });
  };
  return { source, hash, invalid, refused, setRefused, latest, onSource };
}

interface PatternModalProps {
  t: TFunction;
  editing: CustomPattern | null;
  onClose: () => void;
  onSave: (p: CustomPattern) => void;
}

function PatternModal({ t, editing, onClose, onSave }: PatternModalProps) {
  const [name, setName] = useState(editing?.name ?? '');
  const [category, setCategory] = useState<PatternCategory>(editing?.category ?? 'custom_secret');
  const [saving, setSaving] = useState(false);
  const { source, hash, invalid, refused, setRefused, latest, onSource } = usePatternSource(editing);
  const valid = source.trim() !== '' && isValidRegex(source);
  // The pattern is kept only once the privacy filter compiled it and ran it
  // as a scrub would: one it cannot run would fail every later turn.
  const save = async () => {
    setSaving(true);
    const refusal = await checkCustomPattern(source);
    if (latest.current !== source || refusal !== null) {
      if (latest.current === source) setRefused(refusal);
      setSaving(false);
      return;
    }
    onSave(recordedPattern(editing, name.trim(), category, source, hash || (await regexHash(source))));
  };
  const title = t(editing ? 'privacyFilter.customPatterns.modal.editTitle' : 'privacyFilter.customPatterns.modal.addTitle');
  return (
    <Dialog backdropClassName="modal-backdrop" className="privacy-pattern-modal kinetic-modal" aria-label={title} onClose={onClose}>
      <h2>{title}</h2>
      <label className="field">
        {t('privacyFilter.customPatterns.modal.nameLabel')}
        <input value={name} placeholder={t('privacyFilter.customPatterns.modal.namePlaceholder')} onChange={(e) => setName(e.target.value)} />
      </label>
      <label className="field">
        {t('privacyFilter.customPatterns.modal.categoryLabel')}
        <select value={category} onChange={(e) => setCategory(e.target.value as PatternCategory)}>
          {CATEGORIES.map((c) => (
            <option key={c} value={c}>
              {t(CATEGORY_LABEL[c])}
            </option>
          ))}
        </select>
      </label>
      <label className="field">
        {t('privacyFilter.customPatterns.modal.regexLabel')}
        <input
          className={invalid ? 'privacy-pattern-modal__regex--invalid' : undefined}
          value={source}
          spellCheck={false}
          dir="ltr"
          placeholder={t('privacyFilter.customPatterns.modal.regexPlaceholder')}
          onChange={(e) => onSource(e.target.value)}
        />
      </label>
      {invalid ? <p className="gate-error">{t('privacyFilter.customPatterns.modal.regexInvalid')}</p> : null}
      {refused ? (
        <p className="gate-error" role="alert">
          {refusalText(t, refused)}
        </p>
      ) : null}
      {hash ? (
        <p className="muted">
          {t('privacyFilter.customPatterns.modal.regexHashRevealLabel')}: <code>{hash}</code>
        </p>
      ) : null}
      <div className="dialog-actions">
        <button type="button" className="btn" onClick={onClose}>
          {t('privacyFilter.customPatterns.modal.cancel')}
        </button>
        <button type="button" className="btn btn--primary" disabled={name.trim() === '' || !valid || saving || refused !== null} onClick={() => void save()}>
          {t('privacyFilter.customPatterns.modal.save')}
        </button>
      </div>
    </Dialog>
  );
}

// The pattern as saved, its addition or change recorded.
function recordedPattern(editing: CustomPattern | null, name: string, category: PatternCategory, source: string, h: string): CustomPattern {
  if (editing) {
    recordCustomPattern('modified', { patternId: editing.id, name, previousRegexHash: editing.regexHash, nextRegexHash: h });
    return { ...editing, name, category, regexSource: source, regexHash: h };
  }
  const pattern = { id: newPatternId(), name, category, regexSource: source, regexHash: h, enabled: true };
  recordCustomPattern('added', { patternId: pattern.id, name, category, regexHash: h });
  return pattern;
}

// Switched back on, a stored pattern is tried as one being added: it may have
// been kept before a check it now fails, and one the filter cannot run would
// fail every later turn. `checking` is the pattern being tried, `refused` the
// one the filter last refused.
function usePatternToggle() {
  const [checking, setChecking] = useState<string | null>(null);
  const [refused, setRefused] = useState<{ id: string; refusal: PatternRefusal } | null>(null);
  const toggle = async (p: CustomPattern) => {
    setRefused(null);
    if (!p.enabled) {
      setChecking(p.id);
      const refusal = await checkCustomPattern(p.regexSource);
      setChecking(null);
      if (refusal !== null) {
        setRefused({ id: p.id, refusal });
        return;
      }
    }
    // The list as it is now: it may have changed while the check ran.
    const now = privacyStore.get().privacyFilter.customPatterns;
    setCustomPatterns(now.map((x) => (x.id === p.id ? { ...x, enabled: !p.enabled } : x)));
  };
  return { checking, refused, toggle };
}

export function CustomPatternsSection({ t }: { t: TFunction }) {
  const patterns = useStore(privacyStore, (s) => s.privacyFilter.customPatterns);
  const [modal, setModal] = useState<{ editing: CustomPattern | null } | null>(null);
  const { checking, refused, toggle } = usePatternToggle();
  const commit = setCustomPatterns;
  const active = patterns.filter((p) => p.enabled).length;
  return (
    <section className="privacy-filter__panel" aria-labelledby="privacy-patterns-title">
      <header className="privacy-filter__section-header">
        <h3 id="privacy-patterns-title">{t('privacyFilter.customPatterns.sectionTitle')}</h3>
        <span className="badge">{t('privacyFilter.customPatterns.countLabel', { count: active })}</span>
      </header>
      <p className="muted">{t('privacyFilter.customPatterns.sectionNote')}</p>
      {patterns.length === 0 ? <p className="muted">{t('privacyFilter.customPatterns.empty')}</p> : null}
      <ul className="privacy-patterns">
        {patterns.map((p) => (
          <PatternRow
            key={p.id}
            t={t}
            pattern={p}
            checking={checking === p.id}
            refusal={refused?.id === p.id ? refused.refusal : null}
            onToggle={() => void toggle(p)}
            onEdit={() => setModal({ editing: p })}
            onRemove={() => {
              commit(patterns.filter((x) => x.id !== p.id));
              recordCustomPattern('removed', { patternId: p.id, name: p.name, regexHash: p.regexHash });
            }}
          />
        ))}
      </ul>
      <button type="button" className="btn" onClick={() => setModal({ editing: null })}>
        {t('privacyFilter.customPatterns.addButton')}
      </button>
      {modal ? (
        <PatternModal
          t={t}
          editing={modal.editing}
          onClose={() => setModal(null)}
          onSave={(p) => {
            const exists = patterns.some((x) => x.id === p.id);
            commit(exists ? patterns.map((x) => (x.id === p.id ? p : x)) : [...patterns, p]);
            setModal(null);
          }}
        />
      ) : null}
    </section>
  );
}

interface PatternRowProps {
  t: TFunction;
  pattern: CustomPattern;
  checking: boolean;
  refusal: PatternRefusal | null;
  onToggle: () => void;
  onEdit: () => void;
  onRemove: () => void;
}

function PatternRow({ t, pattern: p, checking, refusal, onToggle, onEdit, onRemove }: PatternRowProps) {
  return (
    <li className="privacy-patterns__item">
      <strong>
        <bdi>{p.name}</bdi>
      </strong>
      <span className="badge badge--dim">{t(`privacyFilter.categories.${p.category}`)}</span>
      <button
        type="button"
        className={`toggle${p.enabled ? ' toggle--on' : ''}`}
        aria-pressed={p.enabled}
        aria-label={t(p.enabled ? 'privacyFilter.customPatterns.toggleEnabled' : 'privacyFilter.customPatterns.toggleDisabled')}
        disabled={checking}
        onClick={onToggle}
      />
      <button type="button" className="btn btn--small" onClick={onEdit}>
        {t('privacyFilter.customPatterns.editButton')}
      </button>
      <button type="button" className="btn btn--small btn--ghost" onClick={onRemove}>
        {t('privacyFilter.customPatterns.removeButton')}
      </button>
      {refusal ? (
        <p className="gate-error" role="alert">
          {refusalText(t, refusal)}
        </p>
      ) : null}
    </li>
  );
}
