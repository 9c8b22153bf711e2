import { useState, type FormEvent } from 'react';
import { Eye, EyeOff, UserRound } from 'lucide-react';
import type { TFunction } from '../i18n/translate';
import { errorObjectMessage } from '../lib/errors';
import { Dialog } from '../frame/Dialog';
import { createLocalProfile, type ProfileCommandResult } from '../stores/appCommands';
import { canSubmitProfile, profileRequirements, profileSubmitError } from './logic';

interface Props {
  t: TFunction;
  onCreated: (result: ProfileCommandResult) => void;
}

export function ProfileCreation({ t, onCreated }: Props) {
  const [displayName, setDisplayName] = useState('');
  const [password, setPassword] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const ready = profileRequirements(displayName, password);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (busy) return;
    const unmet = profileSubmitError(displayName, password);
    if (unmet) {
      setError(t(unmet));
      return;
    }
    setError(null);
    setBusy(true);
    try {
      const result = await createLocalProfile(displayName.trim(), password);
      setBusy(false);
      onCreated(result);
    } catch (err) {
      setError(errorObjectMessage(err) ?? t('auth.profile_create_failed'));
      setBusy(false);
    }
  };

  return (
    <Dialog as="form" backdropClassName="modal-backdrop" className="profile-modal" aria-labelledby="profile-title" onSubmit={submit} noValidate>
        <header className="gate-header">
          <UserRound size={20} aria-hidden="true" />
          <div>
            <h2 id="profile-title">{t('auth.create_profile_title')}</h2>
            <p className="gate-subtitle">{t('auth.create_profile_note')}</p>
          </div>
        </header>
        <label className="field">
          <span>{t('auth.display_name')}</span>
          <input
            name="displayName"
            autoComplete="name"
            value={displayName}
            onChange={(e) => {
              setDisplayName(e.target.value);
              setError(null);
            }}
          />
        </label>
        <PasswordField
          t={t}
          password={password}
          onChange={(value) => {
            setPassword(value);
            setError(null);
          }}
        />
        <p className="gate-note">{t('auth.local_password_note')}</p>
        <ul className="requirements" aria-live="polite">
          <li data-ready={String(ready.nameReady)}>{t('auth.display_name_requirement')}</li>
          <li data-ready={String(ready.passwordReady)}>{t('auth.local_password_requirement')}</li>
        </ul>
        {error && (
          <p className="gate-error" role="alert">
            {error}
          </p>
        )}
        <footer className="gate-footer">
          <button type="submit" className="btn btn--primary" disabled={!canSubmitProfile(displayName, password, busy)}>
            {busy ? t('common.loading') : t('auth.create_profile')}
          </button>
        </footer>
    </Dialog>
  );
}

// The password, hidden until the user asks to see it.
function PasswordField({ t, password, onChange }: { t: TFunction; password: string; onChange: (value: string) => void }) {
  const [showPassword, setShowPassword] = useState(false);
  return (
    <label className="field">
      <span>{t('auth.local_password')}</span>
      <span className="field__row">
        <input
          name="password"
          type={showPassword ? 'text' : 'password'}
          autoComplete="new-password"
          value={password}
          onChange={(e) => onChange(e.target.value)}
        />
        <button
          type="button"
          className="icon-button"
          aria-pressed={showPassword}
          aria-label={showPassword ? t('auth.hide_password') : t('auth.show_password')}
          onClick={() => setShowPassword((v) => !v)}
        >
          {showPassword ? <EyeOff size={14} aria-hidden="true" /> : <Eye size={14} aria-hidden="true" />}
        </button>
      </span>
    </label>
  );
}
