import './settings.css';
import { useState } from 'react';
import { Clock, Palette, Shield, Type } from 'lucide-react';
import { activeLocales, isRtl } from '../i18n/locales';
import type { TFunction } from '../i18n/translate';
import { onTabListKeyDown } from '../frame/tabList';
import type { AppearanceSettings } from '../stores/appState';
import { applyCustomLockout, DEFAULT_LOCKOUT, initialCustomText, LOCKOUT_CHOICES, LOCKOUT_MAX, LOCKOUT_MIN } from './lockout';
import { PrivacyFilterSummary } from './PrivacyFilterSummary';

export const THEMES = ['cold_chrome_blood', 'obsidian', 'high_contrast', 'system'] as const;
export const FONTS = ['atkinson', 'ibm_plex', 'inter', 'system'] as const;
export const FONT_SIZES = ['sm', 'md', 'lg', 'xl'] as const;
const DEFAULT_THEME = 'cold_chrome_blood';

type Tab = 'appearance' | 'text' | 'time' | 'security';
const TABS: { id: Tab; labelKey: string; Icon: typeof Palette }[] = [
  { id: 'appearance', labelKey: 'settings.appearance', Icon: Palette },
  { id: 'text', labelKey: 'settings.text_accessibility', Icon: Type },
  { id: 'time', labelKey: 'settings.time_locale', Icon: Clock },
  { id: 'security', labelKey: 'settings.security', Icon: Shield },
];

interface Props {
  t: TFunction;
  appearance: AppearanceSettings;
  onChange: (next: AppearanceSettings) => void;
  locale: string;
  setLocale: (code: string) => void;
}

function OptionButton(props: { pressed: boolean; label: string; note?: string; onClick: () => void; value: string }) {
  return (
    <button
      type="button"
      className={`option-button${props.pressed ? ' option-button--active' : ''}`}
      aria-pressed={props.pressed}
      data-value={props.value}
      onClick={props.onClick}
    >
      <span className="option-button__label">{props.label}</span>
      {props.note && <small className="option-button__note">{props.note}</small>}
    </button>
  );
}

function ToggleRow(props: { on: boolean; label: string; note: string; onToggle: () => void; name: string }) {
  return (
    <div className="toggle-row">
      <div>
        <div className="toggle-row__label">{props.label}</div>
        <p className="toggle-row__note">{props.note}</p>
      </div>
      <button
        type="button"
        className={`toggle${props.on ? ' toggle--on' : ''}`}
        aria-pressed={props.on}
        aria-label={props.label}
        data-toggle={props.name}
        onClick={props.onToggle}
      >
        <span className="toggle__knob" aria-hidden="true" />
      </button>
    </div>
  );
}

type SectionProps = { t: TFunction; appearance: AppearanceSettings; set: (patch: Partial<AppearanceSettings>) => void };

// Edits the shell's appearance record and the language; the shell applies
// every change to its frame at once and saves the whole state after it.
export function SettingsPanel({ t, appearance, onChange, locale, setLocale }: Props) {
  const [tab, setTab] = useState<Tab>('appearance');
  // Kept across tabs: a custom lock time typed and not applied yet stays.
  const [customText, setCustomText] = useState(() => initialCustomText(appearance.lockoutTimeout));
  const set = (patch: Partial<AppearanceSettings>) => onChange({ ...appearance, ...patch });
  const section = { t, appearance, set };

  return (
    <div className="settings-panel settings-layout">
      <SettingsTabs t={t} tab={tab} onTab={setTab} />
      <div className="settings-content">
        <h2 className="settings-content__title">{t('nav.settings')}</h2>
        <p className="settings-content__note">{t('settings.phase_one_note')}</p>
        {tab === 'appearance' && <ThemeSection {...section} />}
        {tab === 'text' && <TextSection {...section} />}
        {tab === 'time' && <LanguageSection t={t} locale={locale} setLocale={setLocale} />}
        {tab === 'security' && (
          <>
            <PrivacyFilterSummary t={t} />
            <LockSection {...section} customText={customText} setCustomText={setCustomText} />
          </>
        )}
      </div>
    </div>
  );
}

function SettingsTabs({ t, tab, onTab }: { t: TFunction; tab: Tab; onTab: (tab: Tab) => void }) {
  return (
    <nav className="settings-tabs" role="tablist" aria-label={t('settings.settings_tabs')} onKeyDown={onTabListKeyDown}>
      {TABS.map(({ id, labelKey, Icon }) => (
        <button
          key={id}
          type="button"
          className={`settings-tab${tab === id ? ' settings-tab--active' : ''}`}
          aria-selected={tab === id}
          tabIndex={tab === id ? 0 : -1}
          role="tab"
          data-tab={id}
          onClick={() => onTab(id)}
        >
          <Icon size={14} aria-hidden="true" />
          <span>{t(labelKey)}</span>
        </button>
      ))}
    </nav>
  );
}

function ThemeSection({ t, appearance, set }: SectionProps) {
  return (
    <section className="settings-section">
      <h3>{t('settings.theme')}</h3>
      <p className="settings-note">{t('settings.theme_rule')}</p>
      <div className="option-grid">
        {THEMES.map((m) => (
          <OptionButton
            key={m}
            value={m}
            pressed={appearance.mode === m}
            label={t(`settings.theme_${m}`)}
            note={m === DEFAULT_THEME ? t('settings.default') : undefined}
            onClick={() => set({ mode: m })}
          />
        ))}
      </div>
    </section>
  );
}

function TextSection({ t, appearance, set }: SectionProps) {
  return (
    <section className="settings-section">
      <h3>{t('settings.text_accessibility')}</h3>
      <p className="settings-note">{t('settings.text_note')}</p>
      <div className="option-grid" data-group="font">
        {FONTS.map((f) => (
          <OptionButton key={f} value={f} pressed={appearance.fontFamily === f} label={t(`settings.font_${f}`)} onClick={() => set({ fontFamily: f })} />
        ))}
      </div>
      <div className="option-grid" data-group="size">
        {FONT_SIZES.map((s) => (
          <OptionButton key={s} value={s} pressed={appearance.fontSize === s} label={t(`settings.font_size_${s}`)} onClick={() => set({ fontSize: s })} />
        ))}
      </div>
      <label className="settings-slider">
        <span>{t('settings.text_scale', { value: appearance.textScale })}</span>
        <input
          type="range"
          min={80}
          max={150}
          step={1}
          value={appearance.textScale}
          onChange={(e) => set({ textScale: Number(e.target.value) })}
        />
      </label>
      <ToggleRow
        name="dyslexia"
        on={appearance.dyslexiaAssist}
        label={t('settings.dyslexia_assist')}
        note={t('settings.dyslexia_assist_note')}
        onToggle={() => set({ dyslexiaAssist: !appearance.dyslexiaAssist })}
      />
      <ToggleRow
        name="reduced-motion"
        on={appearance.reducedMotion}
        label={t('settings.reduced_motion')}
        note={t('settings.reduced_motion_note')}
        onToggle={() => set({ reducedMotion: !appearance.reducedMotion })}
      />
    </section>
  );
}

function LanguageSection({ t, locale, setLocale }: { t: TFunction; locale: string; setLocale: (code: string) => void }) {
  return (
    <section className="settings-section">
      <label className="field">
        <span>{t('settings.language')}</span>
        <select className="settings-language" value={locale} onChange={(e) => setLocale(e.target.value)}>
          {activeLocales.map((l) => (
            <option key={l.code} value={l.code} lang={l.code}>
              {l.native}
            </option>
          ))}
        </select>
      </label>
      <p className="settings-note">{t('settings.locale_note')}</p>
      <div className="locale-preview" aria-live="polite">
        <span className="locale-preview__label">{t('settings.locale_preview_label')}</span>
        <p dir={isRtl(locale) ? 'rtl' : 'auto'}>{t('settings.locale_preview_text')}</p>
      </div>
    </section>
  );
}

function LockSection({ t, appearance, set, customText, setCustomText }: SectionProps & { customText: string; setCustomText: (text: string) => void }) {
  return (
    <section className="settings-section">
      <h3>{t('settings.lock_screen')}</h3>
      <p className="settings-note">{t('settings.lock_screen_note')}</p>
      <div className="option-grid" data-group="lockout">
        {LOCKOUT_CHOICES.map((m) => (
          <OptionButton
            key={m}
            value={String(m)}
            pressed={appearance.lockoutTimeout === m}
            label={m === 0 ? t('settings.lock_never') : t('settings.lock_minutes', { minutes: m })}
            note={m === DEFAULT_LOCKOUT ? t('settings.default') : undefined}
            onClick={() => set({ lockoutTimeout: m })}
          />
        ))}
      </div>
      <div className="settings-custom-lock">
        <label className="field">
          <span>{t('settings.lock_custom')}</span>
          <input
            type="number"
            name="customLockout"
            min={LOCKOUT_MIN}
            max={LOCKOUT_MAX}
            value={customText}
            onChange={(e) => setCustomText(e.target.value)}
          />
        </label>
        <button
          type="button"
          className="btn"
          onClick={() => {
            const minutes = applyCustomLockout(customText);
            setCustomText(String(minutes));
            set({ lockoutTimeout: minutes });
          }}
        >
          {t('settings.apply_custom_lock')}
        </button>
      </div>
      <ToggleRow
        name="idle-lock"
        on={appearance.idleLockScreen}
        label={t('settings.idle_lock_screen')}
        note={t('settings.idle_lock_note')}
        onToggle={() => set({ idleLockScreen: !appearance.idleLockScreen })}
      />
    </section>
  );
}
