import { useEffect } from 'react';
import { bridge } from '../ipc';
import type { AuthStatus, RezeZadadoState } from '../stores/appState';
import { sealAuditEvent, verifyVault } from '../stores/appCommands';
import type { Notice } from './shellState';
import { firstScreen, keepLoaded, type BootRequests } from './boot';
import { listenForShutdown } from './shutdown';
import { OPEN_PRIVACY_FILTER_EVENT } from '../privacy/openEvent';
import { isolate } from '../i18n/format';

// What the start-up sequence hands to the shell.
export interface BootSink {
  setLocale: (locale: string) => void;
  setState: (state: RezeZadadoState) => void;
  setHydrated: (hydrated: boolean) => void;
  lockAtStart: () => void;
  setAuthStatus: (status: AuthStatus) => void;
  setNotice: (notice: Notice) => void;
  // Verification failed, or could not be made: the finding stays on screen
  // until the vault is opened.
  onVaultFinding: (finding: Notice) => void;
}

// Boot: repair, load, then the gates take over. With `drawn`, the shell's
// first render was already made from the loaded state.
export function useBoot(requests: BootRequests, drawn: boolean, sink: BootSink) {
  useEffect(() => {
    let cancelled = false;
    void (async () => {
      // Self-healing checks today's chain, which takes seconds on a long
      // day: the first screen does not wait for it. Its notice still comes
      // before the vault's own check may replace it with the tamper notice.
      const healed = requests.healing.then((healing) => {
        if (cancelled) return;
        if (healing && healing.warnings.length > 0) sink.setNotice({ key: 'state.self_healing_warning' });
        else if (healing?.repaired) sink.setNotice({ key: 'state.self_healing_repaired' });
      });
      const loaded = await requests.state;
      if (cancelled) return;
      keepLoaded(requests, loaded);
      const first = firstScreen(loaded);
      // Remembered as the language in use; the language already drawn is not loaded again.
      sink.setLocale(first.locale);
      if (!drawn) {
        sink.setAuthStatus(first.authStatus);
        if (first.locked) sink.lockAtStart();
        sink.setState(first.state);
        sink.setHydrated(true);
      }
      const next = first.state;
      await healed.then(verifyVault).then((check) => {
        if (check === 'intact' || cancelled) return;
        if (typeof check === 'object') {
          sink.onVaultFinding({ key: 'state.vault_check_failed', values: { reason: isolate(check.error) } });
          return;
        }
        sink.setNotice({ key: 'state.vault_tamper_notice' });
        sink.onVaultFinding({ key: 'state.vault_tamper_notice' });
        void sealAuditEvent({
          eventType: 'audit.vault.tamper_detected',
          profileId: next.profile.profileId,
          riskTier: 'high',
          approved: false,
        });
      });
    })();
    return () => {
      cancelled = true;
    };
    // Boot runs once per page.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
}

// Listeners the core may address at once; the shell is told when they are attached.
export function useCoreListeners(setAuthStatus: (f: (s: AuthStatus) => AuthStatus) => void, onOpenPrivacyFilter: () => void) {
  useEffect(() => {
    let off: (() => void) | null = null;
    let gone = false;
    void listenForShutdown().then((u) => {
      if (gone) u();
      else off = u;
      bridge()?.ready();
      document.body.dataset.ready = '1';
    });
    const onOffline = () => setAuthStatus(() => 'offline');
    const onOnline = () => setAuthStatus((s) => (s === 'offline' ? 'signed_out' : s));
    window.addEventListener('offline', onOffline);
    window.addEventListener('online', onOnline);
    window.addEventListener(OPEN_PRIVACY_FILTER_EVENT, onOpenPrivacyFilter);
    return () => {
      gone = true;
      off?.();
      window.removeEventListener('offline', onOffline);
      window.removeEventListener('online', onOnline);
      window.removeEventListener(OPEN_PRIVACY_FILTER_EVENT, onOpenPrivacyFilter);
    };
  }, [setAuthStatus, onOpenPrivacyFilter]);
}
