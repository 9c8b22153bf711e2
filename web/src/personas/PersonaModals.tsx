import { useEffect, useRef, useState, type ReactNode } from 'react';
import type { TFunction } from '../i18n/translate';
import { errorText } from '../lib/errors';
import { openerFailure } from '../lib/folderOpener';
import { useCopy } from '../lib/useCopy';
import { createPersona, DEFAULT_PERSONA_ID, deletePersona, reloadPersonas, resetPrompt, personaStore, revealPersonaFile } from '../stores/personaStore';
import { releasePersona } from '../stores/sessionStore';
import { useStore } from '../lib/store';
import { Dialog } from '../frame/Dialog';
import { TypeToConfirmDialog } from '../frame/TypeToConfirmDialog';
import { pushToast } from '../toasts/toastStore';
import { SEED_PROMPTS } from './catalog';
import { checkPrompt, estimateTokens, PROMPT_ROLES, slugify, type Persona, type PromptCheck, type PromptRole } from './rules';

export const CREATOR_ICONS = ['◆', '✉', '⌨', '◎', '▤', '✦', '⚙', '§', '◉', '★', '◈', '⬢'];
export const CREATOR_COLORS = ['#dc2626', '#60a5fa', '#a78bfa', '#fbbf24', '#34d399', '#f87171', '#38bdf8', '#fb923c'];

// Built-in names and descriptions are translation keys; custom ones are the text itself.
export function shownName(t: TFunction, p: Persona): string {
  return p.source === 'builtin' ? t(p.displayName) : p.displayName;
}
export function shownDescription(t: TFunction, p: Persona): string {
  return p.source === 'builtin' && p.description ? t(p.description) : p.description;
}
export function shownDescriptor(t: TFunction, p: Persona): string {
  return p.source === 'builtin' && p.shortDescriptor ? t(p.shortDescriptor) : p.shortDescriptor;
}

export function checkMessage(t: TFunction, check: PromptCheck): string | null {
  if (check.ok) return null;
  switch (check.code) {
    case 'tokens_cap':
      return t('personas.editor.errors.tokensCap', { n: check.tokens });
    case 'planner_missing_plan':
      return t('personas.editor.errors.plannerStructure');
    case 'revoicer_missing_invariants':
      return t('personas.editor.errors.revoicerInvariants', { missing: check.missing.join(', ') });
  }
}

// Two counts, each in its language's form for its number, joined as the language joins them.
export function countLabel(t: TFunction, text: string): string {
  const tokens = t('personas.editor.footer.tokens', { count: estimateTokens(text) });
  const chars = t('personas.editor.footer.chars', { count: text.length });
  return t('personas.editor.footer.tokensCount', { tokens, chars });
}

function ModalFrame({
  kind,
  labelledBy,
  onBackdrop,
  children,
}: {
  kind: string;
  labelledBy: string;
  onBackdrop: () => void;
  children: ReactNode;
}) {
  return (
    <Dialog
      backdropClassName="persona-modal__backdrop"
      className={`persona-modal persona-modal--${kind}`}
      aria-labelledby={labelledBy}
      onClose={onBackdrop}
    >
      {children}
    </Dialog>
  );
}

function DangerHeader({ t, eyebrow, title, id }: { t: TFunction; eyebrow: string; title: string; id: string }) {
  return (
    <header className="persona-modal__header persona-modal__header--danger">
      <div>
        <p className="persona-modal__eyebrow">{eyebrow}</p>
        <h2 id={id}>{title}</h2>
      </div>
      <span className="persona-modal__risk">{t('personas.delete.risk_label')}</span>
    </header>
  );
}

export function ResetModal({
  t,
  persona,
  role,
  onClose,
}: {
  t: TFunction;
  persona: Persona;
  role: PromptRole;
  onClose: () => void;
}) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const name = shownName(t, persona);
  const roleTitle = t(`personas.editor.headers.${role}`);
  const run = async () => {
    setBusy(true);
    setError(null);
    const r = await resetPrompt(persona, role);
    setBusy(false);
    if (r.ok) {
      pushToast({ variant: 'success', message: t('personas.editor.toasts.resetDefault') });
      onClose();
    } else {
      setError('message' in r ? r.message : r.code);
    }
  };
  return (
    <TypeToConfirmDialog
      id="persona-reset-title"
      className="persona-modal persona-modal--delete"
      backdropClassName="persona-modal__backdrop"
      header={
        <DangerHeader
          t={t}
          id="persona-reset-title"
          eyebrow={t('personas.reset.eyebrow')}
          title={t('personas.reset.title', { role: roleTitle, name })}
        />
      }
      body={t('personas.reset.body', { role: roleTitle, name })}
      expect={{ name }}
      label={t('personas.reset.confirm_label')}
      placeholder={t('personas.reset.confirm_placeholder', { name })}
      error={error}
      busy={busy}
      cancelLabel={t('personas.reset.actions.cancel')}
      confirmLabel={t('personas.reset.actions.reset')}
      onCancel={onClose}
      onConfirm={() => void run()}
    />
  );
}

// "Export a copy before deleting" saves the persona's file through the
// native save dialog before the delete; a cancelled dialog deletes nothing.
export function DeleteModal({ t, persona, onClose }: { t: TFunction; persona: Persona; onClose: () => void }) {
  const [withExport, setWithExport] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const run = async () => {
    setBusy(true);
    setError(null);
    try {
      // A cancelled save dialog leaves the persona and the dialog as they were.
      const outcome = await deletePersona(persona.id, withExport ? t('personas.delete.save_dialog', { name: persona.displayName }) : null);
      if (outcome === 'deleted') {
        await releasePersona(persona.id, DEFAULT_PERSONA_ID).catch(() => {});
        return onClose();
      }
      if (outcome === 'export_failed') setError(t('personas.errors.export_failed'));
      setBusy(false);
    } catch {
      setError(t('personas.errors.delete_failed'));
      setBusy(false);
    }
  };
  return (
    <TypeToConfirmDialog
      id="persona-delete-title"
      className="persona-modal persona-modal--delete"
      backdropClassName="persona-modal__backdrop"
      header={<DangerHeader t={t} id="persona-delete-title" eyebrow={t('personas.delete.eyebrow')} title={t('personas.delete.title')} />}
      body={t('personas.delete.body', { name: persona.displayName })}
      expect={{ name: persona.displayName }}
      label={t('personas.delete.confirm_label')}
      placeholder={t('personas.delete.confirm_placeholder', { name: persona.displayName })}
      error={error}
      busy={busy}
      cancelLabel={t('personas.delete.actions.cancel')}
      confirmLabel={t(withExport ? 'personas.delete.actions.export_and_delete' : 'personas.delete.actions.delete')}
      onCancel={onClose}
      onConfirm={() => void run()}
    >
      <label className="persona-modal__check">
        <input type="checkbox" checked={withExport} disabled={busy} onChange={(e) => setWithExport(e.target.checked)} />
        {t('personas.delete.export_toggle')}
      </label>
    </TypeToConfirmDialog>
  );
}

type Prompts = Record<PromptRole, string>;

// The persona as typed, handed to the store; a refusal or failure named in the user's words.
function useCreatePersona(t: TFunction, onCreated: (p: Persona) => void) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const create = async (record: { id: string; name: string; icon: string; color: string; prompts: Prompts }) => {
    setBusy(true);
    setError(null);
    try {
      const r = await createPersona({
        id: record.id,
        displayName: record.name.trim(),
        icon: record.icon,
        colorAccent: record.color,
        description: '',
        shortDescriptor: '',
        prompts: { answerer: record.prompts.answerer, planner: record.prompts.planner, revoicer: record.prompts.revoicer },
      });
      if (r.ok) {
        onCreated(r.persona);
        return;
      }
      setError(t(`personas.errors.${r.code}`, { field: r.field ?? '' }));
    } catch (e) {
      setError(t(errorText(e).includes('id_collision') ? 'personas.errors.id_collision' : 'personas.errors.create_failed'));
    }
    setBusy(false);
  };
  return { busy, error, create };
}

export function CreatorModal({
  t,
  onClose,
  onCreated,
}: {
  t: TFunction;
  onClose: () => void;
  onCreated: (p: Persona) => void;
}) {
  const [name, setName] = useState('');
  const [id, setId] = useState('');
  const [icon, setIcon] = useState(CREATOR_ICONS[0]);
  const [color, setColor] = useState(CREATOR_COLORS[0]);
  const [prompts, setPrompts] = useState<Prompts>({ ...SEED_PROMPTS });
  const { busy, error, create } = useCreatePersona(t, onCreated);
  const checks = Object.fromEntries(PROMPT_ROLES.map((r) => [r, checkPrompt(r, prompts[r])])) as Record<PromptRole, PromptCheck>;
  const nameLen = [...name].length;
  const canCreate =
    !busy &&
    name.trim() !== '' &&
    nameLen <= 12 &&
    id.length >= 2 &&
    id.length <= 32 &&
    !!icon &&
    !!color &&
    PROMPT_ROLES.every((r) => checks[r].ok);

  return (
    <ModalFrame kind="creator" labelledBy="persona-creator-title" onBackdrop={() => !busy && onClose()}>
      <header className="persona-modal__header">
        <div>
          <p className="persona-modal__eyebrow">{t('personas.creator.eyebrow')}</p>
          <h2 id="persona-creator-title">{t('personas.creator.title')}</h2>
          <p className="persona-modal__intro">{t('personas.creator.intro')}</p>
        </div>
      </header>
      <IdentityFields t={t} name={name} setName={setName} id={id} setId={setId} />
      <Picker t={t} kind="icon" options={CREATOR_ICONS} chosen={icon} onChoose={setIcon} />
      <Picker t={t} kind="color" options={CREATOR_COLORS} chosen={color} onChoose={setColor} />
      {PROMPT_ROLES.map((role) => (
        <label key={role} className="field">
          <span>{t(`personas.editor.headers.${role}`)}</span>
          <textarea
            name={`prompt-${role}`}
            rows={8}
            spellCheck={false}
            dir="auto"
            value={prompts[role]}
            onChange={(e) => setPrompts((p) => ({ ...p, [role]: e.target.value }))}
          />
          <small className="persona-modal__hint">{countLabel(t, prompts[role])}</small>
          {!checks[role].ok && <small className="persona-error">{checkMessage(t, checks[role])}</small>}
        </label>
      ))}
      {error && <p className="gate-error" role="alert">{error}</p>}
      <footer className="persona-modal__footer">
        <button type="button" className="btn" onClick={onClose} disabled={busy}>
          {t('personas.creator.actions.cancel')}
        </button>
        <button type="button" className="btn btn--primary" disabled={!canCreate} onClick={() => void create({ id, name, icon, color, prompts })}>
          {t('personas.creator.actions.create')}
        </button>
      </footer>
    </ModalFrame>
  );
}

interface IdentityProps {
  t: TFunction;
  name: string;
  setName: (name: string) => void;
  id: string;
  setId: (id: string) => void;
}

// The name and the id; the id follows the name until the user edits it.
function IdentityFields({ t, name, setName, id, setId }: IdentityProps) {
  const [idTouched, setIdTouched] = useState(false);
  return (
    <>
      <label className="field">
        <span>{t('personas.creator.fields.name_label')}</span>
        <input
          autoFocus
          name="displayName"
          maxLength={12}
          placeholder={t('personas.creator.fields.name_placeholder')}
          value={name}
          onChange={(e) => {
            setName(e.target.value);
            if (!idTouched) setId(slugify(e.target.value));
          }}
        />
        <small className="persona-modal__hint">
          {t('personas.creator.fields.name_help')} ({[...name].length}/12)
        </small>
      </label>
      <label className="field">
        <span>{t('personas.creator.fields.id_label')}</span>
        <input
          name="personaId"
          maxLength={32}
          spellCheck={false}
          value={id}
          onChange={(e) => {
            setIdTouched(true);
            setId(e.target.value);
          }}
        />
        <small className="persona-modal__hint">{t('personas.creator.fields.id_help')}</small>
      </label>
    </>
  );
}

interface PickerProps {
  t: TFunction;
  kind: 'icon' | 'color';
  options: readonly string[];
  chosen: string;
  onChoose: (value: string) => void;
}

// The icon's glyphs or the accent's swatches, one pressed.
function Picker({ t, kind, options, chosen, onChoose }: PickerProps) {
  return (
    <div className="field">
      <span>{t(`personas.creator.fields.${kind}_label`)}</span>
      <div className="persona-picker" role="group" aria-label={t(`personas.creator.fields.${kind}_label`)}>
        {options.map((v) =>
          kind === 'icon' ? (
            <button key={v} type="button" className="persona-picker__option" aria-label={v} aria-pressed={v === chosen} onClick={() => onChoose(v)}>
              {v}
            </button>
          ) : (
            <button
              key={v}
              type="button"
              className="persona-picker__option persona-picker__swatch"
              aria-label={v}
              aria-pressed={v === chosen}
              style={{ background: v }}
              onClick={() => onChoose(v)}
            />
          ),
        )}
      </div>
      <small className="persona-modal__hint">{t(`personas.creator.fields.${kind}_help`)}</small>
    </div>
  );
}

export function EditPanel({ t, persona, onClose }: { t: TFunction; persona: Persona; onClose: () => void }) {
  const reloading = useStore(personaStore, (s) => s.isReloading);
  const [copied, copy] = useCopy();
  const [error, setError] = useState<string | null>(null);
  const path = persona.filePath ?? '';
  const reveal = async () => {
    setError(null);
    try {
      await revealPersonaFile(path);
    } catch (e) {
      // The folder the file manager was to open, named with why it did not.
      const folder = path.replace(/\/+[^/]*\/*$/, '') || '/';
      setError(t('personas.edit_panel.reveal_failed', { path: folder, reason: openerFailure(t, e) }));
    }
  };
  return (
    <ModalFrame kind="edit" labelledBy="persona-edit-title" onBackdrop={onClose}>
      <header className="persona-modal__header">
        <span className="persona-modal__icon" style={{ ['--persona-accent' as string]: persona.colorAccent }}>
          {persona.icon}
        </span>
        <div>
          <p className="persona-modal__eyebrow">{t('personas.edit_panel.eyebrow')}</p>
          <h2 id="persona-edit-title">{t('personas.edit_panel.title')}</h2>
          <p className="persona-modal__intro">{t('personas.edit_panel.intro')}</p>
        </div>
      </header>
      <div className="field">
        <span>{t('personas.edit_panel.path_label')}</span>
        <code className="persona-modal__path">{path}</code>
        <div className="field__row">
          <button type="button" className="btn" disabled={!path} onClick={() => void copy(path)}>
            {copied ? t('personas.edit_panel.actions.path_copied') : t('personas.edit_panel.actions.copy_path')}
          </button>
          <button type="button" className="btn" disabled={!path} onClick={() => void reveal()}>
            {t('personas.edit_panel.actions.reveal')}
          </button>
        </div>
      </div>
      {error && <p className="gate-error" role="alert">{error}</p>}
      <h3 className="persona-modal__subtitle">{t('personas.edit_panel.cheat_sheet.title')}</h3>
      <ul className="persona-modal__tips">
        <li>
          <bdi>{t('personas.edit_panel.cheat_sheet.tip_1')}</bdi>
        </li>
        <li>
          <bdi>{t('personas.edit_panel.cheat_sheet.tip_2')}</bdi>
        </li>
        <li>
          <bdi>{t('personas.edit_panel.cheat_sheet.tip_3')}</bdi>
        </li>
      </ul>
      <footer className="persona-modal__footer">
        <button type="button" className="btn" disabled={reloading} onClick={() => void reloadPersonas()}>
          {reloading ? t('personas.switcher.reloading') : t('personas.edit_panel.actions.reload')}
        </button>
        <button type="button" className="btn btn--primary" onClick={onClose}>
          {t('personas.edit_panel.actions.done')}
        </button>
      </footer>
    </ModalFrame>
  );
}
