// The composer's external-model menu and the header's external-model pill:
// both tell which provider and model the current session's external turns
// use; the menu also pins one on the session.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { AlertTriangle, Check, ChevronDown, Cloud, Search } from 'lucide-react';
import type { TFunction } from '../i18n/translate';
import { useStore } from '../lib/store';
import { verificationStatusOf } from '../providers/catalog';
import { NO_DEFAULTS, readActiveKeys, readDefaults, resolveChatChoice, type ActiveKey, type ProviderDefaults } from '../providers/resolve';
import { locateSession, sessionStore, setExternalSelection } from '../stores/sessionStore';
import { externalPillState, menuButtonState, menuCurrentChoice, modelGroups } from './externalModel';
import './ComposerSearchDropdown.css';
import { attempt } from '../toasts/actionFailed';

// The current session's engine choice and model pin, re-read when the store changes.
function useSessionRouting() {
  const sessionId = useStore(sessionStore, (s) => s.activeSessionId);
  const choice = useStore(sessionStore, (s) => (s.activeSessionId !== null ? locateSession(s.activeSessionId)?.meta.engineChoice ?? null : null));
  const pin = useStore(sessionStore, (s) => (s.activeSessionId !== null ? locateSession(s.activeSessionId)?.meta.externalSelection ?? null : null));
  return { sessionId, choice, pin };
}

// Keys and defaults of the profile; a failed read counts as none.
function useKeysAndDefaults(profileId: string) {
  const [keys, setKeys] = useState<ActiveKey[]>([]);
  const [defaults, setDefaults] = useState<ProviderDefaults>(NO_DEFAULTS);
  const reload = useCallback(async () => {
    const [k, d] = await Promise.all([readActiveKeys(profileId), readDefaults(profileId)]);
    setKeys(k);
    setDefaults(d);
  }, [profileId]);
  useEffect(() => {
    void reload();
  }, [reload]);
  return { keys, defaults, reload };
}

export function ExternalModelPill({ t, profileId }: { t: TFunction; profileId: string }) {
  const { choice, pin } = useSessionRouting();
  const { keys, defaults } = useKeysAndDefaults(profileId);
  const state = externalPillState(choice, keys, resolveChatChoice(pin, defaults, keys));
  const label =
    state.kind === 'model'
      ? `${state.choice.provider.displayName} · ${state.choice.model.displayName}`
      : t(`loquenta.externalModelPill.${state.kind}`);
  const aria = t('loquenta.externalModelPill.aria', { label });
  return (
    <span className={`external-model-pill external-model-pill--${state.kind}`} aria-label={aria} title={aria}>
      <Cloud size={12} />
      {label}
    </span>
  );
}

export function ComposerModelDropdown({ t, profileId, locale, disabled }: { t: TFunction; profileId: string; locale?: string; disabled?: boolean }) {
  const { sessionId, choice, pin } = useSessionRouting();
  const { keys, defaults, reload } = useKeysAndDefaults(profileId);
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState('');
  const root = useRef<HTMLDivElement>(null);
  const popover = useRef<HTMLDivElement>(null);

  const toggle = useCallback(
    (next: boolean) => {
      setOpen(next);
      if (!next) setQuery('');
      void reload();
    },
    [reload],
  );

  useEffect(() => {
    if (!open) return;
    const onDown = (e: PointerEvent) => {
      if (root.current && e.target instanceof Node && !root.current.contains(e.target)) toggle(false);
    };
    document.addEventListener('pointerdown', onDown);
    return () => document.removeEventListener('pointerdown', onDown);
  }, [open, toggle]);

  const current = menuCurrentChoice(choice, resolveChatChoice(pin, defaults, keys));
  const state = menuButtonState(choice, keys, current);

  // Opened on an empty search with a model chosen: that row is brought to
  // the middle once the list is drawn.
  useLayoutEffect(() => {
    if (!open || query !== '' || !current) return;
    const list = popover.current?.querySelector<HTMLElement>('.composer-model-dropdown__list');
    const row = list?.querySelector<HTMLElement>('.composer-model-dropdown__row--selected');
    if (list && row) list.scrollTop = row.offsetTop - list.clientHeight / 2 + row.clientHeight / 2;
  }, [open]); // eslint-disable-line react-hooks/exhaustive-deps

  if (state.kind === 'disabled') {
    const label = t('loquenta.composerModel.noActiveKey');
    return (
      <div className="composer-model-dropdown" ref={root}>
        <button type="button" className="composer-model-dropdown__button composer-model-dropdown--disabled" disabled title={label}>
          <AlertTriangle size={13} /> <span className="composer-model-dropdown__text">{label}</span>
        </button>
      </div>
    );
  }

  const text =
    state.kind === 'model'
      ? `${state.choice.provider.displayName} · ${state.choice.model.displayName}`
      : t(`loquenta.composerModel.${state.kind}`);
  const groups = open ? modelGroups(query, keys, locale) : [];
  const choose = (providerId: string, modelId: string) => {
    toggle(false);
    if (sessionId === null) return;
    void attempt(t, 'externalModel', () => setExternalSelection(sessionId, { providerId, modelId }));
  };
  return (
    <div className="composer-model-dropdown" ref={root}>
      <button
        type="button"
        className={`composer-model-dropdown__button${state.kind === 'model' ? '' : ' composer-model-dropdown--idle'}`}
        aria-haspopup="menu"
        aria-expanded={open}
        aria-label={t('loquenta.composerModel.changeLabel')}
        title={text}
        disabled={disabled}
        onClick={() => toggle(!open)}
      >
        <Cloud size={13} /> <span className="composer-model-dropdown__text">{text}</span> <ChevronDown size={13} />
      </button>
      {open && (
        <div className="composer-model-dropdown__popover composer-model-dropdown__popover--models" role="menu" ref={popover}>
          <label className="composer-model-dropdown__search">
            <Search size={13} />
            <input
              type="search"
              value={query}
              placeholder={t('loquenta.composerModel.searchPlaceholder')}
              aria-label={t('loquenta.composerModel.searchPlaceholder')}
              onChange={(e) => setQuery(e.target.value)}
              autoFocus
            />
          </label>
          <div className="composer-model-dropdown__list">
            {groups.length === 0 ? (
              <p className="composer-model-dropdown__empty">{t('loquenta.composerModel.noMatches')}</p>
            ) : (
              groups.map((g) => (
                <div key={g.provider.id} className="composer-model-dropdown__group" role="group" aria-label={g.provider.displayName}>
                  <p className="composer-model-dropdown__group-title">{g.provider.displayName}</p>
                  {g.models.map((m) => {
                    const selected = current?.provider.id === g.provider.id && current.model.modelId === m.modelId;
                    return (
                      <button
                        key={m.modelId}
                        type="button"
                        role="menuitemradio"
                        aria-checked={selected}
                        data-provider={g.provider.id}
                        data-model={m.modelId}
                        className={`composer-model-dropdown__row${selected ? ' composer-model-dropdown__row--selected' : ''}`}
                        onClick={() => choose(g.provider.id, m.modelId)}
                      >
                        <span className="composer-model-dropdown__row-name">{m.displayName}</span>
                        <span className="composer-model-dropdown__status">
                          {t(`loquenta.composerModel.status.${verificationStatusOf(m)}`)}
                        </span>
                        {selected && <Check size={13} className="composer-model-dropdown__check" />}
                      </button>
                    );
                  })}
                </div>
              ))
            )}
          </div>
        </div>
      )}
    </div>
  );
}
