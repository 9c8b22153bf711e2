import { useEffect, useState, type KeyboardEvent } from 'react';
import type { TFunction } from '../i18n/translate';
import { useStore } from '../lib/store';
import { DEFAULT_PERSONA_ID, personaStore, reloadPersonas, setActivePersona } from '../stores/personaStore';
import { CreatorModal, DeleteModal, EditPanel, shownName } from './PersonaModals';
import type { Persona } from './rules';

const RELOAD_SPIN_TAIL_MS = 400;

export interface PersonaSwitcherProps {
  t: TFunction;
  // The active chat session's persona: undefined without a session, null when
  // the session names none.
  sessionPersonaId?: string | null;
  onSessionPersona?: (id: string) => void;
  pipeline?: boolean;
}

// The reload pill keeps turning a moment after the reload ends.
function useSpinTail(reloading: boolean): boolean {
  const [spinning, setSpinning] = useState(false);
  useEffect(() => {
    if (reloading) {
      setSpinning(true);
      return;
    }
    const timer = window.setTimeout(() => setSpinning(false), RELOAD_SPIN_TAIL_MS);
    return () => window.clearTimeout(timer);
  }, [reloading]);
  return spinning;
}

export function PersonaSwitcher({ t, sessionPersonaId, onSessionPersona, pipeline = false }: PersonaSwitcherProps) {
  const registry = useStore(personaStore, (s) => s.registry);
  const storeActive = useStore(personaStore, (s) => s.activePersonaId);
  const reloading = useStore(personaStore, (s) => s.isReloading);
  const [creating, setCreating] = useState(false);
  const [editing, setEditing] = useState<Persona | null>(null);
  const [deleting, setDeleting] = useState<Persona | null>(null);

  const spinning = useSpinTail(reloading);

  const named = sessionPersonaId === undefined ? storeActive : (sessionPersonaId ?? DEFAULT_PERSONA_ID);
  // A session that names a persona deleted since is answered by the default
  // one, so that is the pill shown active.
  const current = registry.some((p) => p.id === named) ? named : DEFAULT_PERSONA_ID;
  const choose = (id: string) => {
    setActivePersona(id);
    if (sessionPersonaId !== undefined && id !== current) onSessionPersona?.(id);
  };

  return (
    <div className="persona-switcher">
      <span className="persona-switcher__eyebrow">{t('loquenta.persona.row_eyebrow')}</span>
      <div className="persona-switcher__pills" role="radiogroup" aria-label={t('loquenta.persona.row_eyebrow')}>
        {registry.map((p) => (
          <PersonaPill key={p.id} t={t} persona={p} active={p.id === current} pipeline={pipeline} onChoose={() => choose(p.id)} onDelete={() => setDeleting(p)} />
        ))}
        <button
          type="button"
          className="persona-pill persona-pill--add"
          title={t('personas.switcher.add_button')}
          aria-label={t('personas.switcher.add_button')}
          onClick={() => setCreating(true)}
        >
          +
        </button>
        <button
          type="button"
          className={`persona-pill persona-pill--reload${spinning ? ' persona-pill--reload-active' : ''}`}
          title={reloading ? t('personas.switcher.reloading') : t('personas.switcher.reload_button')}
          aria-label={reloading ? t('personas.switcher.reloading') : t('personas.switcher.reload_button')}
          disabled={reloading}
          onClick={() => void reloadPersonas()}
        >
          ⟳
        </button>
      </div>
      {creating && (
        <CreatorModal
          t={t}
          onClose={() => setCreating(false)}
          onCreated={(p) => {
            setCreating(false);
            setEditing(p);
          }}
        />
      )}
      {editing && <EditPanel t={t} persona={editing} onClose={() => setEditing(null)} />}
      {deleting && <DeleteModal t={t} persona={deleting} onClose={() => setDeleting(null)} />}
    </div>
  );
}

interface PillProps {
  t: TFunction;
  persona: Persona;
  active: boolean;
  pipeline: boolean;
  onChoose: () => void;
  onDelete: () => void;
}

// One persona to choose; a custom one carries its delete mark.
function PersonaPill({ t, persona: p, active, pipeline, onChoose, onDelete }: PillProps) {
  const name = shownName(t, p);
  const onDeleteKey = (e: KeyboardEvent) => {
    if (e.key === 'Enter' || e.key === ' ') {
      e.preventDefault();
      e.stopPropagation();
      onDelete();
    }
  };
  return (
    <button
      type="button"
      role="radio"
      aria-checked={active}
      data-persona-id={p.id}
      className={`persona-pill persona-pill--${p.source === 'builtin' ? 'builtin' : 'custom'}${active ? ' persona-pill--active' : ''}`}
      style={{ ['--persona-accent' as string]: p.colorAccent }}
      title={name}
      aria-label={active ? t('personas.switcher.active_aria', { name }) : t('personas.switcher.select_aria', { name })}
      onClick={onChoose}
    >
      <span className="persona-pill__icon" aria-hidden="true">
        {p.icon}
      </span>
      <bdi className="persona-pill__name">{name}</bdi>
      {active && pipeline && (
        <span className="persona-pill__pipeline" title={t('personas.pill.pipelineHint')} aria-label={t('personas.pill.pipelineHint')}>
          ↻
        </span>
      )}
      {p.source === 'custom' && (
        <span
          className="persona-pill__delete"
          role="button"
          tabIndex={0}
          aria-label={t('personas.switcher.delete_aria', { name })}
          onClick={(e) => {
            e.stopPropagation();
            onDelete();
          }}
          onKeyDown={onDeleteKey}
        >
          ×
        </span>
      )}
    </button>
  );
}
