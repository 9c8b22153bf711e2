import { useLayoutEffect, useRef, useState, type FormEvent } from 'react';
import { Lock, LockOpen } from 'lucide-react';
import type { TFunction } from '../i18n/translate';
import { errorObjectMessage } from '../lib/errors';

interface Props {
  t: TFunction;
  displayName: string;
  onUnlock: (password: string) => Promise<void>;
  // The dimmer covers the screen: the field gives up the focus meanwhile, so
  // no caret blinks (and redraws) under it while nobody is there.
  covered?: boolean;
}

export function clockText(d: Date): string {
  return d.toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' });
}

export function LockScreen({ t, displayName, onUnlock, covered = false }: Props) {
  const [password, setPassword] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const input = useRef<HTMLInputElement>(null);
  const name = displayName || t('auth.local_profile');

  // The field takes the focus as it is put on screen, before the page is
  // painted with it: the first key typed lands in it.
  useLayoutEffect(() => {
    if (covered) input.current?.blur();
    else input.current?.focus();
  }, [covered]);
  useLayoutEffect(() => {
    // Start-up is measured to this point, the field focused just before
    // (bench/idle_footprint.bench.mjs).
    performance.mark?.('zv-lock-screen');
  }, []);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    if (busy || password === '') return;
    setError(null);
    setBusy(true);
    try {
      await onUnlock(password);
      setPassword('');
    } catch (err) {
      setError(errorObjectMessage(err) ?? t('auth.unlock_failed'));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="lock-screen" data-covered={covered ? '' : undefined}>
      <form className="lock-panel" onSubmit={submit} noValidate>
        <Lock className="lock-mark" size={28} aria-hidden="true" />
        <div className="lock-clock" dir="ltr">{clockText(new Date())}</div>
        <h2>{t('lock.title')}</h2>
        <p className="lock-body">{t('lock.body', { name })}</p>
        <input
          className="visually-hidden"
          type="text"
          name="username"
          autoComplete="username"
          value={name}
          readOnly
          tabIndex={-1}
          aria-hidden="true"
        />
        <input
          ref={input}
          className="lock-input"
          type="password"
          name="password"
          autoComplete="current-password"
          aria-label={t('auth.local_password')}
          value={password}
          onChange={(e) => setPassword(e.target.value)}
        />
        {error && (
          <p className="gate-error" role="alert">
            {error}
          </p>
        )}
        <button type="submit" className="btn btn--primary lock-submit" disabled={busy || password === ''}>
          <LockOpen size={14} aria-hidden="true" />
          {busy ? t('common.loading') : t('lock.unlock')}
        </button>
      </form>
    </div>
  );
}
