// The External Providers tab: keys per provider, the active key, and the
// global, search and per-provider defaults.
import { useEffect, useRef, useState } from 'react';
import { AlertTriangle, Check, ChevronDown, ChevronRight, RefreshCw, ShieldAlert } from 'lucide-react';
import type { TFunction } from '../i18n/translate';
import { useStore } from '../lib/store';
import { Dialog } from '../frame/Dialog';
import { focusIfLost } from '../frame/focusGuard';
import { TypeToConfirmDialog } from '../frame/TypeToConfirmDialog';
import { CHAT_PROVIDERS, SEARCH_PROVIDERS, formatPrice, verificationStatusOf, type ExternalProvider } from './catalog';
import {
  KEY_NAME_MAX,
  MAX_KEYS_PER_PROVIDER,
  activeKeyOf,
  addKey,
  answerAdditive,
  cancelRemoval,
  canAdd,
  composite,
  confirmRemoval,
  disconnect,
  openRemoval,
  providersView,
  pruneOrphans,
  refreshDefaults,
  refreshKeys,
  saveGlobalDefault,
  saveProviderDefault,
  savedProviderModel,
  splitComposite,
  activateKey,
  validateKey,
  type KeyEntry,
  type ProvidersView,
} from './keys';
import './providers.css';

const P = 'aiRuntimeProviders';
const SIGNUP: Record<string, { note: string; link: string; url: string }> = {
  brave_search: { note: `${P}.searchSignup.brave.note`, link: `${P}.searchSignup.brave.linkLabel`, url: 'https://api-dashboard.search.brave.com/register' },
  tavily_search: { note: `${P}.searchSignup.tavily.note`, link: `${P}.searchSignup.tavily.linkLabel`, url: 'https://app.tavily.com/sign-in' },
};
const SECRET_PREFIX: Record<string, string> = { claude: 'sk-ant-', openai: 'sk-', openrouter: 'sk-or-', groq: 'gsk_', xai: 'xai-', nvidia_build: 'nvapi-', tavily_search: 'tvly-' };

interface Props {
  t: TFunction;
  profileId: string | null;
  locale?: string;
}

export function ProvidersTab({ t, profileId, locale = 'en' }: Props) {
  const [chatOpen, setChatOpen] = useState(false);
  const [searchOpen, setSearchOpen] = useState(false);
  useEffect(() => {
    if (!profileId) return;
    void refreshKeys(profileId);
    void refreshDefaults(profileId);
  }, [profileId]);
  useEffect(() => {
    if (profileId) void pruneOrphans(profileId);
  }, [profileId]);
  return (
    <div className="runtime-tab-panel providers-tab">
      <section className="card card--wide">
        <p className="eyebrow">{t('ai_runtime.providers_eyebrow')}</p>
        <h2>{t('ai_runtime.providers_title')}</h2>
        <p>{t('ai_runtime.providers_note')}</p>
        <p className="muted">{t('ai_runtime.provider_storage_note')}</p>
      </section>
      {!profileId ? (
        <p className="muted">{t(`${P}.noProfile`)}</p>
      ) : (
        <>
          <Section t={t} scope="chat" open={chatOpen} onToggle={() => setChatOpen(!chatOpen)}>
            <GlobalDefaultCard t={t} profileId={profileId} scope="chat" />
            <div className="provider-key-card-grid">
              {CHAT_PROVIDERS.map((p) => (
                <ProviderCard key={p.id} t={t} profileId={profileId} provider={p} locale={locale} />
              ))}
            </div>
          </Section>
          <Section t={t} scope="search" open={searchOpen} onToggle={() => setSearchOpen(!searchOpen)}>
            <GlobalDefaultCard t={t} profileId={profileId} scope="search" />
            <div className="provider-key-card-grid">
              {SEARCH_PROVIDERS.map((p) => (
                <ProviderCard key={p.id} t={t} profileId={profileId} provider={p} locale={locale} />
              ))}
            </div>
          </Section>
          <RemovalDialog t={t} profileId={profileId} />
          <AdditiveDialog t={t} profileId={profileId} />
        </>
      )}
    </div>
  );
}

function Section({ t, scope, open, onToggle, children }: { t: TFunction; scope: 'chat' | 'search'; open: boolean; onToggle: () => void; children: React.ReactNode }) {
  return (
    <section className={`provider-section provider-section--${scope}`}>
      <button type="button" className="provider-section__header" aria-expanded={open} onClick={onToggle}>
        {open ? <ChevronDown size={16} /> : <ChevronRight size={16} />}
        <span>
          <strong>{t(`${P}.sectionHeading.${scope}`)}</strong>
          <span className="muted">{t(`${P}.sectionHeading.${scope}Subtitle`)}</span>
        </span>
      </button>
      {open && <div className="provider-section__body">{children}</div>}
    </section>
  );
}

// The global default saved for a scope, as the card names it.
function savedDefault(view: ProvidersView, scope: 'chat' | 'search') {
  const list = scope === 'chat' ? CHAT_PROVIDERS : SEARCH_PROVIDERS;
  const saved: { providerId: string; modelId?: string } | null = view.defaults
    ? (scope === 'chat' ? view.defaults.globalDefault.chat : view.defaults.globalDefault.search) ?? null
    : null;
  const value = saved ? (scope === 'chat' ? composite(saved.providerId, (saved.modelId ?? '')) : saved.providerId) : '';
  const provider = saved ? list.find((p) => p.id === saved.providerId) : undefined;
  const model = scope === 'chat' && saved ? provider?.models.find((m) => m.modelId === (saved.modelId ?? '')) : undefined;
  const name = saved ? (scope === 'chat' ? model?.displayName ?? (saved.modelId ?? '') : provider?.displayName ?? saved.providerId) : null;
  return { saved, value, provider, name };
}

function GlobalDefaultCard({ t, profileId, scope }: { t: TFunction; profileId: string; scope: 'chat' | 'search' }) {
  const view = useStore(providersView, (s) => s);
  const [open, setOpen] = useState(false);
  // Kept while the card is folded: a choice not saved yet is still there when it opens again.
  const [choice, setChoice] = useState<string | null>(null);
  const ns = scope === 'chat' ? `${P}.globalDefault` : `${P}.searchDefault`;
  const { name: savedName } = savedDefault(view, scope);
  return (
    <div className={`model-card ${scope === 'chat' ? 'global-default-card' : 'search-default-card'}`}>
      <button type="button" className="provider-key-card__header" aria-expanded={open} onClick={() => setOpen(!open)}>
        <span>
          <strong>{t(`${ns}.title`)}</strong>
          <span className="muted">{t(`${ns}.subtitle`)}</span>
        </span>
        {savedName !== null ? (
          <span className="badge badge--verified">
            <Check size={12} /> {savedName}
          </span>
        ) : view.defaults ? (
          <span className="badge badge--dim">{t(`${ns}.statusUnset`)}</span>
        ) : null}
        {open ? <ChevronDown size={16} /> : <ChevronRight size={16} />}
      </button>
      {open && <GlobalDefaultBody t={t} profileId={profileId} scope={scope} ns={ns} view={view} choice={choice} setChoice={setChoice} />}
    </div>
  );
}

interface DefaultBodyProps {
  t: TFunction;
  profileId: string;
  scope: 'chat' | 'search';
  ns: string;
  view: ProvidersView;
  choice: string | null;
  setChoice: (choice: string | null) => void;
}

// The choice among the providers with an active key, saved or cleared.
function GlobalDefaultBody({ t, profileId, scope, ns, view, choice, setChoice }: DefaultBodyProps) {
  const list = scope === 'chat' ? CHAT_PROVIDERS : SEARCH_PROVIDERS;
  const candidates = list.filter((p) => activeKeyOf(view, p.id) !== null);
  const { saved, value: savedValue, provider: savedProvider, name: savedName } = savedDefault(view, scope);
  const shown = choice ?? savedValue;
  const save = async () => {
    const sel = scope === 'chat' ? splitComposite(shown) : shown ? { providerId: shown } : null;
    if (!sel) return;
    if (await saveGlobalDefault(t, profileId, scope, sel)) setChoice(null);
  };
  if (!view.defaults) return <div className="provider-key-card__body"><p className="muted">{t(`${ns}.loading`)}</p></div>;
  if (candidates.length === 0) return <div className="provider-key-card__body"><p className="muted">{t(`${ns}.emptyState`)}</p></div>;
  return (
    <div className="provider-key-card__body">
      <label>
        {t(scope === 'chat' ? `${ns}.modelLabel` : `${ns}.providerLabel`)}
        <select value={shown} onChange={(e) => setChoice(e.target.value)}>
          <option value="">{t(`${ns}.placeholderOption`)}</option>
          {scope === 'chat'
            ? candidates.map((p) => (
                <optgroup key={p.id} label={p.displayName}>
                  {p.models.map((m) => (
                    <option key={m.modelId} value={composite(p.id, m.modelId)}>
                      {m.displayName}
                    </option>
                  ))}
                </optgroup>
              ))
            : candidates.map((p) => (
                <option key={p.id} value={p.id}>
                  {p.displayName}
                </option>
              ))}
        </select>
      </label>
      <p className="muted">
        {saved ? t(`${ns}.savedLabel`, { provider: savedProvider?.displayName ?? saved.providerId, model: savedName ?? '' }) : t(`${ns}.unsetLabel`)}
      </p>
      {choice !== null && choice !== '' && choice !== savedValue ? (
        <button type="button" className="btn btn--primary" onClick={() => void save()}>
          {t(`${ns}.saveButton`)}
        </button>
      ) : saved && choice === null ? (
        <button type="button" className="btn" onClick={() => void saveGlobalDefault(t, profileId, scope, null)}>
          {t(`${ns}.clearButton`)}
        </button>
      ) : null}
    </div>
  );
}

function ProviderCard({ t, profileId, provider, locale }: { t: TFunction; profileId: string; provider: ExternalProvider; locale: string }) {
  const view = useStore(providersView, (s) => s);
  const [open, setOpen] = useState(false);
  const keys = view.entries.filter((e) => e.providerId === provider.id);
  const activeName = activeKeyOf(view, provider.id);
  return (
    <div
      className={`model-card provider-key-card${activeName ? ' provider-key-card--connected' : ''}${provider.scope === 'search' ? ' search-provider-key-card' : ''}`}
      data-provider={provider.id}
    >
      <button type="button" className="provider-key-card__header" aria-expanded={open} onClick={() => setOpen(!open)}>
        <span>
          <strong>{provider.displayName}</strong>
          <span className="muted">{t(`${P}.scopeLabel.${provider.scope}`)}</span>
        </span>
        {activeName ? (
          <span className="badge badge--verified">
            <Check size={12} /> {activeName}
          </span>
        ) : keys.length > 0 ? (
          <span className="badge badge--neutral">{t(`${P}.statusPill.notConnected`)}</span>
        ) : (
          <span className="badge badge--dim">{t(`${P}.statusPill.noKey`)}</span>
        )}
        {open ? <ChevronDown size={16} /> : <ChevronRight size={16} />}
      </button>
      {open && (
        <div className="provider-key-card__body">
          {provider.scope === 'chat' ? (
            <>
              {provider.models.length > 0 && <ProviderDefault t={t} profileId={profileId} provider={provider} />}
              <KeyBlock t={t} profileId={profileId} provider={provider} keys={keys} activeName={activeName} />
              <details className="provider-key-card__info">
                <summary>{t(`${P}.infoSummary`)}</summary>
                <ChatInfo t={t} provider={provider} locale={locale} />
              </details>
            </>
          ) : (
            <>
              <SearchInfo t={t} provider={provider} locale={locale} />
              {keys.length === 0 && SIGNUP[provider.id] && (
                <div className="provider-key-card__signup">
                  <h4>{t(`${P}.searchSignup.heading`)}</h4>
                  <p className="muted">{t(SIGNUP[provider.id]!.note)}</p>
                  <a className="btn btn--ghost" href={SIGNUP[provider.id]!.url} target="_blank" rel="noopener noreferrer">
                    {t(SIGNUP[provider.id]!.link)}
                  </a>
                </div>
              )}
              <KeyBlock t={t} profileId={profileId} provider={provider} keys={keys} activeName={activeName} />
            </>
          )}
        </div>
      )}
    </div>
  );
}

function ProviderDefault({ t, profileId, provider }: { t: TFunction; profileId: string; provider: ExternalProvider }) {
  const view = useStore(providersView, (s) => s);
  const [changed, setChanged] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const saved = savedProviderModel(view, provider);
  const shown = changed ?? saved ?? provider.models[0]!.modelId;
  const savedModel = provider.models.find((m) => m.modelId === saved);
  return (
    <div className="provider-key-card__default">
      <label>
        {t(`${P}.modelLabel`)}
        <select value={shown} disabled={!view.defaults || saving} onChange={(e) => setChanged(e.target.value)}>
          {provider.models.map((m) => (
            <option key={m.modelId} value={m.modelId}>
              {m.displayName}
            </option>
          ))}
        </select>
      </label>
      <p className="muted">{savedModel ? t(`${P}.defaults.savedLabel`, { model: savedModel.displayName }) : t(`${P}.defaults.cleared`)}</p>
      {view.defaults && shown !== saved && (
        <button
          type="button"
          className="btn"
          disabled={saving}
          onClick={async () => {
            setSaving(true);
            if (await saveProviderDefault(t, profileId, provider.id, shown)) setChanged(null);
            setSaving(false);
          }}
        >
          {t(`${P}.defaults.saveButton`)}
        </button>
      )}
    </div>
  );
}

function KeyBlock({ t, profileId, provider, keys, activeName }: { t: TFunction; profileId: string; provider: ExternalProvider; keys: KeyEntry[]; activeName: string | null }) {
  const view = useStore(providersView, (s) => s);
  const [name, setName] = useState('');
  const [secret, setSecret] = useState('');
  const root = useRef<HTMLDivElement>(null);
  const row = (keyName: string) =>
    [...(root.current?.querySelectorAll<HTMLElement>('.provider-key-card__key-row') ?? [])].find((r) => r.dataset.key === keyName);
  // The form's fields and its button are disabled while the key is saved, and
  // the button stays so once the fields are cleared: focus goes on to the new
  // key's row, or back to where it was when the save failed. The fields may be
  // enabled again before the list draws the new row, so focus still resting in
  // the emptied form counts as lost too; focus the user took elsewhere stays.
  const [saved, setSaved] = useState<string | null>(null);
  useEffect(() => {
    if (saved === null || !keys.some((k) => k.keyName === saved)) return;
    const target = row(saved);
    if (!target) return;
    setSaved(null);
    const form = root.current?.querySelector('.provider-key-card__add-form');
    if (form?.contains(document.activeElement)) target.focus({ preventScroll: true });
    focusIfLost(target);
  }, [saved, keys]);
  const submit = async () => {
    if (!canAdd(view, provider.id, name, secret)) return;
    const from = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    if (await addKey(t, profileId, provider.id, name, secret)) {
      setName('');
      setSecret('');
      setSaved(name.trim());
    } else {
      requestAnimationFrame(() => focusIfLost(from));
    }
  };
  // A button of the row that disables itself while the key is checked hands
  // focus to the row's Validate once the check is done; Validate itself keeps it.
  const check = async (keyName: string, run: () => Promise<void>) => {
    await run();
    requestAnimationFrame(() => focusIfLost(row(keyName)?.querySelector<HTMLElement>('[data-action="validate"]')));
  };
  return (
    <div className="provider-key-card__keys" ref={root}>
      <h4>{t(`${P}.savedKeysHeading`, { count: keys.length, max: MAX_KEYS_PER_PROVIDER })}</h4>
      {keys.length === 0 && <p className="muted">{t(`${P}.noKeysYet`)}</p>}
      {keys.map((k) => (
        <KeyRow key={k.keyName} t={t} profileId={profileId} providerId={provider.id} entry={k} active={activeName === k.keyName} onCheck={check} />
      ))}
      {keys.length >= MAX_KEYS_PER_PROVIDER ? (
        <p className="muted">{t(`${P}.atCapacity`, { count: MAX_KEYS_PER_PROVIDER })}</p>
      ) : (
        <AddKeyForm t={t} provider={provider} name={name} setName={setName} secret={secret} setSecret={setSecret} onSubmit={() => void submit()} />
      )}
    </div>
  );
}

interface KeyRowProps {
  t: TFunction;
  profileId: string;
  providerId: string;
  entry: KeyEntry;
  active: boolean;
  onCheck: (keyName: string, run: () => Promise<void>) => Promise<void>;
}

// A saved key: its last check, and validate, use or disconnect, remove.
function KeyRow({ t, profileId, providerId, entry: k, active: isActive, onCheck: check }: KeyRowProps) {
  const view = useStore(providersView, (s) => s);
  const validating = view.validating.includes(`${providerId}/${k.keyName}`);
  const removing = view.removal?.providerId === providerId && view.removal.keyName === k.keyName && view.removal.stage === 'in_progress';
  const s = k.lastValidationStatus;
  return (
    <div className={`provider-key-card__key-row${isActive ? ' provider-key-card__key-row--active' : ''}`} data-key={k.keyName} tabIndex={-1}>
      <strong>{k.keyName}</strong>
      <span className={`badge ${s === 'reachable' ? 'badge--verified' : s === 'unknown' ? 'badge--dim' : 'badge--warning'}`}>
        {s === 'reachable' ? <Check size={12} /> : s === 'unknown' ? null : <AlertTriangle size={12} />} {t(`${P}.validationStatus.${s}`)}
      </span>
      <span className="provider-key-card__actions">
        {/* Busy, it stays focusable, so focus stays on it through the check. */}
        <button
          type="button"
          className="btn btn--ghost"
          data-action="validate"
          aria-disabled={validating || removing}
          onClick={() => {
            if (!validating && !removing) void validateKey(t, profileId, providerId, k.keyName);
          }}
        >
          <RefreshCw size={13} className={validating ? 'spin' : undefined} /> {t(`${P}.actions.validate`)}
        </button>
        {isActive ? (
          <button type="button" className="btn" data-action="disconnect" onClick={() => void disconnect(t, profileId, providerId)}>
            {t(`${P}.actions.deactivate`)}
          </button>
        ) : s === 'auth_failed' || s === 'unreachable' ? (
          <button type="button" className="btn btn--warn" data-action="validate-first" disabled={validating || removing} onClick={() => void check(k.keyName, () => validateKey(t, profileId, providerId, k.keyName))}>
            {t(`${P}.actions.validateFirst`)}
          </button>
        ) : (
          <button type="button" className="btn btn--primary" data-action="use" disabled={validating || removing} onClick={() => void check(k.keyName, () => activateKey(t, profileId, providerId, k.keyName))}>
            {validating && s === 'unknown' ? t(`${P}.actions.autoValidate`) : t(`${P}.actions.setActive`)}
          </button>
        )}
        <button type="button" className="btn btn--danger" data-action="remove" disabled={validating || removing} onClick={() => openRemoval(providerId, k.keyName)}>
          {t(`${P}.actions.remove`)}
        </button>
      </span>
    </div>
  );
}

interface AddKeyProps {
  t: TFunction;
  provider: ExternalProvider;
  name: string;
  setName: (name: string) => void;
  secret: string;
  setSecret: (secret: string) => void;
  onSubmit: () => void;
}

// A new key's name and secret; the fields are disabled while it is saved.
function AddKeyForm({ t, provider, name, setName, secret, setSecret, onSubmit }: AddKeyProps) {
  const view = useStore(providersView, (s) => s);
  const saving = view.saving.includes(provider.id);
  return (
    <form
      className="provider-key-card__add-form"
      onSubmit={(e) => {
        e.preventDefault();
        onSubmit();
      }}
    >
      <h4>{t(`${P}.addKeyHeading`)}</h4>
      <label>
        {t(`${P}.fields.keyName`)}
        <input type="text" name="keyName" maxLength={KEY_NAME_MAX} value={name} disabled={saving} placeholder={t(`${P}.fields.keyNamePlaceholder`)} onChange={(e) => setName(e.target.value)} />
      </label>
      <label>
        {t(`${P}.fields.secret`)}
        <input
          type="password"
          name="secret"
          autoComplete="new-password"
          spellCheck={false}
          value={secret}
          disabled={saving}
          placeholder={t(`${P}.fields.secretPlaceholder`, { prefix: SECRET_PREFIX[provider.id] ?? 'sk-' })}
          onChange={(e) => setSecret(e.target.value)}
        />
      </label>
      <button type="submit" className="btn btn--primary" disabled={!canAdd(view, provider.id, name, secret)}>
        {saving ? t(`${P}.actions.saving`) : t(`${P}.actions.save`)}
      </button>
    </form>
  );
}

function ChatInfo({ t, provider, locale }: { t: TFunction; provider: ExternalProvider; locale: string }) {
  const I = `${P}.info`;
  return (
    <div className="provider-info">
      <p className="muted">
        {t(`${I}.endpoint`)}: <code>{provider.endpoint}</code>
      </p>
      <ul>
        {provider.models.map((m) => (
          <li key={m.modelId}>
            <strong>{m.displayName}</strong> <code>{m.modelId}</code>
            <ul>
              <li>{t(`${I}.context`, { count: m.contextWindowTokens })}</li>
              {m.pricing ? (
                <li>{t(`${I}.pricingStandard`, { input: formatPrice(m.pricing.inputPerMillionTokensUsd, locale), output: formatPrice(m.pricing.outputPerMillionTokensUsd, locale) })}</li>
              ) : (
                <li className="muted">{t(`${I}.pricingUnavailable`, { note: m.pricingUnavailableNote ?? t(`${I}.pricingNotPublished`) })}</li>
              )}
              {m.pricing?.cachedInputPerMillionTokensUsd !== undefined && (
                <li>{t(`${I}.pricingCached`, { cached: formatPrice(m.pricing.cachedInputPerMillionTokensUsd, locale) })}</li>
              )}
              {m.pricing?.promo && (
                <li className="provider-key-card__promo">
                  {t(`${I}.pricingPromo`, { input: formatPrice(m.pricing.promo.inputPerMillionTokensUsd, locale), output: formatPrice(m.pricing.promo.outputPerMillionTokensUsd, locale), endsAt: m.pricing.promo.endsAt })}
                </li>
              )}
              {m.supportsThinking && <li className="muted">{t(`${I}.supportsThinking`)}</li>}
              <li>{t(`${I}.verificationStatus`, { status: t(`${I}.verificationStatusValue.${verificationStatusOf(m)}`) })}</li>
              {m.notes && <li className="muted">{m.notes}</li>}
            </ul>
          </li>
        ))}
      </ul>
      <p className="muted">
        {t(`${I}.asOf`)}: {provider.asOfDate}
      </p>
      <p className="muted">
        {t(`${I}.docs`)}: <code>{provider.docsUrl}</code>
      </p>
    </div>
  );
}

function SearchInfo({ t, provider, locale }: { t: TFunction; provider: ExternalProvider; locale: string }) {
  const I = `${P}.info`;
  const tier = provider.searchTier!;
  return (
    <dl className="provider-info provider-info--search">
      <dt>{t(`${I}.freeTier`)}</dt>
      <dd>{t(`${I}.freeTierValue`, { count: tier.freeCallsPerMonth, qps: tier.qpsLimit !== undefined ? String(tier.qpsLimit) : '—' })}</dd>
      <dt>{t(`${I}.paidRate`)}</dt>
      <dd>
        {tier.paidStartingRateUsd} — {tier.paidRateNote}
      </dd>
      <dt>{t(`${I}.endpoint`)}</dt>
      <dd>
        <code>{provider.endpoint}</code>
      </dd>
      <dt>{t(`${I}.docs`)}</dt>
      <dd>
        <code>{provider.docsUrl}</code>
      </dd>
      <dt>{t(`${I}.asOf`)}</dt>
      <dd>{provider.asOfDate}</dd>
    </dl>
  );
}

function RemovalDialog({ t, profileId }: { t: TFunction; profileId: string }) {
  const view = useStore(providersView, (s) => s);
  const r = view.removal;
  if (!r) return null;
  const token = t(`${P}.remove.confirmTypeToConfirm`);
  const provider = CHAT_PROVIDERS.concat(SEARCH_PROVIDERS).find((p) => p.id === r.providerId);
  const isActive = activeKeyOf(view, r.providerId) === r.keyName;
  return (
    <TypeToConfirmDialog
      id="provider-remove-title"
      className="ai-runtime-delete-modal"
      backdropClassName="modal-backdrop modal-backdrop--delete-confirm"
      header={<h2 id="provider-remove-title">{t(`${P}.remove.confirmTitle`)}</h2>}
      body={t(`${P}.remove.confirmBody`, { keyName: r.keyName, provider: provider?.displayName ?? r.providerId })}
      expect={{ word: token }}
      label={t(`${P}.remove.confirmTypeToConfirmLabel`, { token })}
      placeholder={token}
      inputId="provider-remove-input"
      inputClassName="ai-runtime-delete-modal__input"
      busy={r.stage === 'in_progress'}
      busyLabel={t(`${P}.remove.inProgress`)}
      cancelLabel={t(`${P}.remove.cancelButton`)}
      confirmLabel={t(`${P}.remove.confirmButton`)}
      confirmClassName="ai-runtime-delete-modal__confirm"
      onCancel={cancelRemoval}
      onConfirm={() => void confirmRemoval(t, profileId)}
    >
      {isActive && (
        <p>
          <strong>{t(`${P}.remove.activeKeyWarning`, { provider: provider?.displayName ?? r.providerId })}</strong>
        </p>
      )}
    </TypeToConfirmDialog>
  );
}

function AdditiveDialog({ t, profileId }: { t: TFunction; profileId: string }) {
  const pending = useStore(providersView, (s) => s.additive);
  if (!pending) return null;
  const provider = CHAT_PROVIDERS.find((p) => p.id === pending.providerId)?.displayName ?? pending.providerId;
  const A = `${P}.additiveConfirm`;
  return (
    <Dialog
      backdropClassName="dialog-backdrop"
      backdropCloses={false}
      className="confirm-dialog"
      aria-labelledby="additive-title"
      onClose={() => void answerAdditive(t, profileId, false)}
    >
        <ShieldAlert size={22} className="confirm-dialog__icon" />
        <p className="eyebrow">{t(`${A}.eyebrow`)}</p>
        <h2 id="additive-title">{t(`${A}.title`, { provider })}</h2>
        <span className="badge badge--threat">{t(`${A}.riskLabel`)}</span>
        <p>{t(`${A}.body`, { provider, count: pending.existing })}</p>
        <div className="dialog-actions">
          <button type="button" className="btn" onClick={() => void answerAdditive(t, profileId, false)}>
            {t(`${A}.cancelLabel`)}
          </button>
          <button type="button" className="btn btn--primary" onClick={() => void answerAdditive(t, profileId, true)}>
            {t(`${A}.confirmLabel`)}
          </button>
        </div>
    </Dialog>
  );
}
