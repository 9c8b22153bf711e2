// The composer's web-search menu: tells which provider the current session's
// turns search with and lets the user pin one or switch search off.
import { useCallback, useEffect, useRef, useState, type ReactNode, type RefObject } from 'react';
import { AlertTriangle, Check, ChevronDown, CircleSlash, Globe } from 'lucide-react';
import type { TFunction } from '../i18n/translate';
import { moveInMenu, useMenu } from '../frame/keyboard';
import './ComposerSearchDropdown.css';
import { useStore } from '../lib/store';
import { SEARCH_PROVIDERS, type ExternalProvider } from '../providers/catalog';
import { NO_DEFAULTS, readActiveKeys, readDefaults, resolveSearchChoice, type ActiveKey, type ProviderDefaults } from '../providers/resolve';
import { locateSession, SEARCH_OFF, sessionStore, setSearchSelection } from '../stores/sessionStore';
import { attempt } from '../toasts/actionFailed';

// The profile's active keys and defaults, read again whenever the session
// changes and each time the menu opens or closes; it is a menu as every other
// (useMenu).
function useSearchChoices(profileId: string, sessionId: string | null, root: RefObject<HTMLDivElement | null>) {
  const [keys, setKeys] = useState<ActiveKey[]>([]);
  const [defaults, setDefaults] = useState<ProviderDefaults>(NO_DEFAULTS);
  const [open, setOpen] = useState(false);

  const reload = useCallback(async () => {
    const [k, d] = await Promise.all([readActiveKeys(profileId), readDefaults(profileId)]);
    setKeys(k);
    setDefaults(d);
  }, [profileId]);

  useEffect(() => {
    void reload();
  }, [reload, sessionId]);

  const toggle = (next: boolean) => {
    setOpen(next);
    void reload();
  };
  useMenu(open, () => toggle(false), root);
  return { keys, defaults, open, toggle };
}

function MenuRow({ label, selected, onPick, icon }: { label: string; selected: boolean; onPick: () => void; icon: ReactNode }) {
  return (
    <button
      type="button"
      role="menuitemradio"
      aria-checked={selected}
      className={`composer-model-dropdown__row${selected ? ' composer-model-dropdown__row--selected' : ''}`}
      onClick={onPick}
    >
      {icon}
      <span className="composer-model-dropdown__row-name">{label}</span>
      {selected && <Check size={13} className="composer-model-dropdown__check" />}
    </button>
  );
}

export function ComposerSearchDropdown({ t, profileId, disabled }: { t: TFunction; profileId: string; disabled?: boolean }) {
  const sessionId = useStore(sessionStore, (s) => s.activeSessionId);
  // Re-render when the session's pin changes in the store.
  const pin = useStore(sessionStore, (s) => {
    const id = s.activeSessionId;
    return id !== null ? (locateSession(id)?.meta.searchSelection ?? null) : null;
  });
  const root = useRef<HTMLDivElement>(null);
  const { keys, defaults, open, toggle } = useSearchChoices(profileId, sessionId, root);

  const offered = SEARCH_PROVIDERS.filter((p) => keys.some((k) => k.providerId === p.id));
  const off = pin?.providerId === SEARCH_OFF;
  const current = off ? null : resolveSearchChoice(pin, defaults, keys);

  const choose = (providerId: string) => {
    toggle(false);
    if (sessionId === null) return;
    void attempt(t, 'search', () => setSearchSelection(sessionId, { providerId }));
  };

  if (offered.length === 0) {
    const label = t('loquenta.composerSearch.noActiveKey');
    return (
      <div className="composer-model-dropdown composer-model-dropdown--search" ref={root}>
        <button type="button" className="composer-model-dropdown__button composer-model-dropdown--disabled" disabled title={label}>
          <AlertTriangle size={13} /> <span className="composer-model-dropdown__text">{label}</span>
        </button>
      </div>
    );
  }

  const idle = off || current === null;
  const Icon = off ? CircleSlash : Globe;
  const text = off ? t('loquenta.composerSearch.off') : current ? current.displayName : t('loquenta.composerSearch.choose');
  return (
    <div className="composer-model-dropdown composer-model-dropdown--search" ref={root}>
      <button
        type="button"
        className={`composer-model-dropdown__button${idle ? ' composer-model-dropdown--idle' : ''}`}
        aria-haspopup="menu"
        aria-expanded={open}
        aria-label={t('loquenta.composerSearch.changeLabel')}
        disabled={disabled}
        onClick={() => toggle(!open)}
      >
        <Icon size={13} /> <span className="composer-model-dropdown__text">{text}</span> <ChevronDown size={13} />
      </button>
      {open && (
        <div className="composer-model-dropdown__popover" role="menu" onKeyDown={moveInMenu}>
          <MenuRow label={t('loquenta.composerSearch.off')} selected={off} onPick={() => choose(SEARCH_OFF)} icon={<CircleSlash size={13} />} />
          {offered.map((p: ExternalProvider) => (
            <MenuRow key={p.id} label={p.displayName} selected={!off && current?.id === p.id} onPick={() => choose(p.id)} icon={<Globe size={13} />} />
          ))}
        </div>
      )}
    </div>
  );
}
