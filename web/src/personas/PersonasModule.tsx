import { useState } from 'react';
import { ChevronDown, ChevronRight, Users } from 'lucide-react';
import type { TFunction } from '../i18n/translate';
import { useStore } from '../lib/store';
import { hasOverrides, personaStore, reloadPersonas, savePrompt } from '../stores/personaStore';
import { pushToast } from '../toasts/toastStore';
import { checkMessage, countLabel, CreatorModal, DeleteModal, ResetModal, shownDescription, shownDescriptor, shownName } from './PersonaModals';
import { PersonaSwitcher, type PersonaSwitcherProps } from './PersonaSwitcher';
import { checkPrompt, PROMPT_ROLES, type Persona, type PromptRole } from './rules';
import './personas.css';

function PromptPanel({
  t,
  persona,
  role,
  editing,
  onEdit,
  onDone,
  onReset,
}: {
  t: TFunction;
  persona: Persona;
  role: PromptRole;
  editing: boolean;
  onEdit: () => void;
  onDone: () => void;
  onReset: () => void;
}) {
  const [draft, setDraft] = useState(persona.prompts[role]);
  const [saving, setSaving] = useState(false);
  const [saveError, setSaveError] = useState<string | null>(null);
  const check = checkPrompt(role, draft);
  const text = editing ? draft : persona.prompts[role];
  const save = async () => {
    setSaving(true);
    setSaveError(null);
    const r = await savePrompt(persona, role, draft);
    setSaving(false);
    if (r.ok) {
      pushToast({ variant: 'success', message: t('personas.editor.toasts.promptSaved') });
      onDone();
      return;
    }
    if (r.code === 'persist_failed') {
      const message = 'message' in r && r.message ? r.message : 'persist_failed';
      setSaveError(message);
      pushToast({ variant: 'error', message });
    } else {
      setSaveError(checkMessage(t, r));
    }
  };
  return (
    <section className="persona-card__panel" data-role={role}>
      <h4 className="persona-card__panel-title">{t(`personas.editor.headers.${role}`)}</h4>
      {editing ? (
        <textarea
          className="persona-card__editor"
          rows={10}
          spellCheck={false}
          dir="auto"
          // Edit was pressed to write here.
          autoFocus
          value={draft}
          onChange={(e) => setDraft(e.target.value)}
        />
      ) : (
        <pre className="persona-card__prompt" dir="auto">{persona.prompts[role]}</pre>
      )}
      {editing && !check.ok && <p className="persona-error">{checkMessage(t, check)}</p>}
      {editing && saveError && check.ok && <p className="persona-error" role="alert">{saveError}</p>}
      <footer className="persona-card__panel-footer">
        <span className="persona-card__count">{countLabel(t, text)}</span>
        <span className="persona-card__actions">
          {editing ? (
            <>
              <button type="button" className="btn btn--small" onClick={onDone}>
                {t('personas.editor.actions.cancel')}
              </button>
              <button type="button" className="btn btn--small btn--primary" disabled={saving || !check.ok} onClick={() => void save()}>
                {t('personas.editor.actions.save')}
              </button>
            </>
          ) : (
            <>
              {persona.source === 'builtin' && (
                <button type="button" className="btn btn--small" onClick={onReset}>
                  {t('personas.editor.actions.resetDefault')}
                </button>
              )}
              <button
                type="button"
                className="btn btn--small"
                onClick={() => {
                  setDraft(persona.prompts[role]);
                  setSaveError(null);
                  onEdit();
                }}
              >
                {t('personas.editor.actions.edit')}
              </button>
            </>
          )}
        </span>
      </footer>
    </section>
  );
}

function PersonaCard({ t, persona, modified }: { t: TFunction; persona: Persona; modified: boolean }) {
  const [open, setOpen] = useState(false);
  const [editingRole, setEditingRole] = useState<PromptRole | null>(null);
  const [resetRole, setResetRole] = useState<PromptRole | null>(null);
  const [deleting, setDeleting] = useState(false);
  const name = shownName(t, persona);
  const description = shownDescription(t, persona);
  const descriptor = shownDescriptor(t, persona);
  const label = descriptor ? `${name}, ${descriptor}` : name;
  return (
    <article className="persona-card model-card" data-persona-id={persona.id} style={{ ['--persona-accent' as string]: persona.colorAccent }}>
      <button type="button" className="persona-card__header" aria-expanded={open} aria-label={label} onClick={() => setOpen((o) => !o)}>
        <span className="persona-card__icon" aria-hidden="true">
          {persona.icon}
        </span>
        <span className="persona-card__titles">
          <bdi className="persona-card__name">{name}</bdi>
          {descriptor && <bdi className="persona-card__descriptor">{descriptor}</bdi>}
        </span>
        {modified && <span className="persona-card__badge">{t('personas.editor.footer.modified')}</span>}
        {open ? <ChevronDown size={16} aria-hidden="true" /> : <ChevronRight size={16} aria-hidden="true" />}
      </button>
      {open && (
        <div className="persona-card__body">
          {description && (
            <p className="persona-card__description" dir="auto">
              {description}
            </p>
          )}
          {PROMPT_ROLES.map((role) => (
            <PromptPanel
              key={`${role}:${persona.prompts[role].length}`}
              t={t}
              persona={persona}
              role={role}
              editing={editingRole === role}
              onEdit={() => setEditingRole(role)}
              onDone={() => setEditingRole(null)}
              onReset={() => setResetRole(role)}
            />
          ))}
          {persona.source === 'custom' && (
            <div className="persona-card__delete-row">
              <button type="button" className="btn btn--danger" onClick={() => setDeleting(true)}>
                {t('personas.editor.actions.delete')}
              </button>
            </div>
          )}
        </div>
      )}
      {resetRole && <ResetModal t={t} persona={persona} role={resetRole} onClose={() => setResetRole(null)} />}
      {deleting && <DeleteModal t={t} persona={persona} onClose={() => setDeleting(false)} />}
    </article>
  );
}

export function PersonasModule({ t, switcher }: { t: TFunction; switcher?: Omit<PersonaSwitcherProps, 't'> }) {
  const registry = useStore(personaStore, (s) => s.registry);
  const overrides = useStore(personaStore, (s) => s.overrides);
  const [creating, setCreating] = useState(false);
  const builtins = registry.filter((p) => p.source === 'builtin');
  const customs = registry.filter((p) => p.source === 'custom');
  return (
    <div className="personas-module">
      <header className="personas-module__header">
        <Users size={20} aria-hidden="true" className="personas-module__icon" />
        <div className="personas-module__titles">
          <h2>{t('personas.module.title')}</h2>
          <p>{t('personas.module.intro')}</p>
        </div>
        <button type="button" className="btn btn--primary" onClick={() => setCreating(true)}>
          + {t('personas.editor.actions.createPersona')}
        </button>
      </header>
      {switcher && <PersonaSwitcher t={t} {...switcher} />}
      <h3 className="personas-module__section">{t('personas.module.builtins_label')}</h3>
      <div className="personas-module__grid">
        {builtins.map((p) => (
          <PersonaCard key={p.id} t={t} persona={p} modified={hasOverrides(p.id, { ...personaStore.get(), overrides })} />
        ))}
      </div>
      <h3 className="personas-module__section">{t('personas.module.customs_label')}</h3>
      {customs.length === 0 ? (
        <p className="personas-module__empty">{t('personas.module.empty')}</p>
      ) : (
        <div className="personas-module__grid">
          {customs.map((p) => (
            <PersonaCard key={p.id} t={t} persona={p} modified={false} />
          ))}
        </div>
      )}
      {creating && (
        <CreatorModal
          t={t}
          onClose={() => setCreating(false)}
          onCreated={() => {
            setCreating(false);
            void reloadPersonas();
          }}
        />
      )}
    </div>
  );
}
