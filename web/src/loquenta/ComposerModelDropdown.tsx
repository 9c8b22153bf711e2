// The composer's external-model menu and the header's external-model pill:
// both tell which provider and model the current session's external turns
// use; the menu also pins one on the session.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type RefObject } from 'react';
import { moveInMenu, useMenu } from '../frame/keyboard';
import { AlertTriangle, Check, ChevronDown, Cloud, Search } from 'lucide-react';
import type { TFunction } from '../i18n/translate';
import { useStore } from '../lib/store';
import { verificationStatusOf, type ExternalModel } from '../providers/catalog';
import { NO_DEFAULTS, readActiveKeys, readDefaults, resolveChatChoice, type ActiveKey, type ChatChoice, type ProviderDefaults } from '../providers/resolve';
import { locateSession, sessionStore, setExternalSelection } from '../stores/sessionStore';
import { externalPillState, menuButtonState, menuCurrentChoice, modelGroups, routesExternally, type MenuButtonState, type ModelGroup } from './externalModel';
import './ComposerSearchDropdown.css';
import { attempt } from '../toasts/actionFailed';
import { wishRoute } from './routeRequest';
import { PillName } from './PillName';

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
      {state.kind === 'model' ? <PillName text={label} /> : <span className="loquenta__pill-text">{label}</span>}
    </span>
  );
}

// Open or shut, and the search typed while open (cleared on shutting); each
// open or shut reads the keys again. It is a menu as every other (useMenu).
function useModelMenu(reload: () => Promise<void>, root: RefObject<HTMLDivElement | null>) {
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState('');
  const toggle = useCallback(
    (next: boolean) => {
      setOpen(next);
      if (!next) setQuery('');
      void reload();
    },
    [reload],
  );
  useMenu(open, () => toggle(false), root);
  return { open, query, setQuery, toggle };
}

// Opened on an empty search with a model chosen: that row is brought to
// the middle once the list is drawn.
function useChosenRowCentred(popover: RefObject<HTMLDivElement | null>, open: boolean, query: string, current: ChatChoice | null) {
  useLayoutEffect(() => {
    if (!open || query !== '' || !current) return;
    const list = popover.current?.querySelector<HTMLElement>('.composer-model-dropdown__list');
    const row = list?.querySelector<HTMLElement>('.composer-model-dropdown__row--selected');
    if (list && row) list.scrollTop = row.offsetTop - list.clientHeight / 2 + row.clientHeight / 2;
  }, [open]); // eslint-disable-line react-hooks/exhaustive-deps
}

interface MenuButtonProps {
  t: TFunction;
  state: MenuButtonState;
  // Whether the chat has a route yet: "off" says which route answers instead.
  routed: boolean;
  open: boolean;
  disabled?: boolean;
  onToggle: () => void;
}

// The menu's button: it names the session's model, or, while no provider key
// is active, is disabled and says why.
function MenuButton({ t, state, routed, open, disabled, onToggle }: MenuButtonProps) {
  if (state.kind === 'disabled') {
    const label = t('loquenta.composerModel.noActiveKey');
    return (
      <button type="button" className="composer-model-dropdown__button composer-model-dropdown--disabled" disabled title={label}>
        <AlertTriangle size={13} /> <span className="composer-model-dropdown__text">{label}</span>
      </button>
    );
  }
  const text =
    state.kind === 'model'
      ? `${state.choice.provider.displayName} · ${state.choice.model.displayName}`
      : t(`loquenta.composerModel.${state.kind}`);
  // "off" says why: the chat's own route answers (or none yet), not a model of this menu.
  const hint = routed ? 'loquenta.composerModel.offHint' : 'loquenta.composerModel.offHintUnrouted';
  const title = state.kind === 'off' ? `${text}: ${t(hint)}` : text;
  return (
    <button
      type="button"
      className={`composer-model-dropdown__button${state.kind === 'model' ? '' : ' composer-model-dropdown--idle'}`}
      aria-haspopup="menu"
      aria-expanded={open}
      aria-label={t('loquenta.composerModel.changeLabel')}
      title={title}
      disabled={disabled}
      onClick={onToggle}
    >
      <Cloud size={13} /> <span className="composer-model-dropdown__text">{text}</span> <ChevronDown size={13} />
    </button>
  );
}

// One model of a provider's group, with its verification status.
function ModelRow({ t, provider, model, selected, onPick }: { t: TFunction; provider: string; model: ExternalModel; selected: boolean; onPick: () => void }) {
  return (
    <button
      type="button"
      role="menuitemradio"
      aria-checked={selected}
      data-provider={provider}
      data-model={model.modelId}
      className={`composer-model-dropdown__row${selected ? ' composer-model-dropdown__row--selected' : ''}`}
      onClick={onPick}
    >
      <span className="composer-model-dropdown__row-name">{model.displayName}</span>
      <span className="composer-model-dropdown__status">{t(`loquenta.composerModel.status.${verificationStatusOf(model)}`)}</span>
      {selected && <Check size={13} className="composer-model-dropdown__check" />}
    </button>
  );
}

interface ModelListProps {
  t: TFunction;
  groups: ModelGroup[];
  current: ChatChoice | null;
  onChoose: (providerId: string, modelId: string, label: string) => void;
}

// The models that match the search, grouped by provider; a line says when none does.
function ModelList({ t, groups, current, onChoose }: ModelListProps) {
  return (
    <div className="composer-model-dropdown__list">
      {groups.length === 0 ? (
        <p className="composer-model-dropdown__empty">{t('loquenta.composerModel.noMatches')}</p>
      ) : (
        groups.map((g) => (
          <div key={g.provider.id} className="composer-model-dropdown__group" role="group" aria-label={g.provider.displayName}>
            <p className="composer-model-dropdown__group-title">{g.provider.displayName}</p>
            {g.models.map((m) => (
              <ModelRow
                key={m.modelId}
                t={t}
                provider={g.provider.id}
                model={m}
                selected={current?.provider.id === g.provider.id && current.model.modelId === m.modelId}
                onPick={() => onChoose(g.provider.id, m.modelId, `${g.provider.displayName} · ${m.displayName}`)}
              />
            ))}
          </div>
        ))
      )}
    </div>
  );
}

// The search field at the top of the open menu.
function ModelSearch({ t, query, onQuery }: { t: TFunction; query: string; onQuery: (q: string) => void }) {
  return (
    <label className="composer-model-dropdown__search">
      <Search size={13} />
      <input
        type="search"
        value={query}
        placeholder={t('loquenta.composerModel.searchPlaceholder')}
        aria-label={t('loquenta.composerModel.searchPlaceholder')}
        onChange={(e) => onQuery(e.target.value)}
        autoFocus
      />
    </label>
  );
}

export function ComposerModelDropdown({ t, profileId, locale, disabled }: { t: TFunction; profileId: string; locale?: string; disabled?: boolean }) {
  const { sessionId, choice, pin } = useSessionRouting();
  const { keys, defaults, reload } = useKeysAndDefaults(profileId);
  const root = useRef<HTMLDivElement>(null);
  const popover = useRef<HTMLDivElement>(null);
  const { open, query, setQuery, toggle } = useModelMenu(reload, root);
  const current = menuCurrentChoice(choice, resolveChatChoice(pin, defaults, keys));
  const state = menuButtonState(choice, keys, current);
  useChosenRowCentred(popover, open, query, current);

  // On a chat not routed to an external model the pick answers nothing until
  // the route changes: the route picker asks for that, and pins the model
  // only when the new route is confirmed.
  const choose = (providerId: string, modelId: string, label: string) => {
    toggle(false);
    if (sessionId === null || !routesExternally(choice)) {
      wishRoute({ choice: 'external_only', pin: { providerId, modelId }, label });
      return;
    }
    void attempt(t, 'externalModel', () => setExternalSelection(sessionId, { providerId, modelId }));
  };
  return (
    <div className="composer-model-dropdown" ref={root}>
      <MenuButton t={t} state={state} routed={choice !== null} open={open} disabled={disabled} onToggle={() => toggle(!open)} />
      {state.kind !== 'disabled' && open && (
        <div className="composer-model-dropdown__popover composer-model-dropdown__popover--models" role="menu" ref={popover} onKeyDown={moveInMenu}>
          <ModelSearch t={t} query={query} onQuery={setQuery} />
          <ModelList t={t} groups={modelGroups(query, keys, locale)} current={current} onChoose={choose} />
        </div>
      )}
    </div>
  );
}
