import { useCallback, type RefObject } from 'react';
import {
  CONSENT_VERSION,
  type AuthStatus,
  type ConsentCheckboxes,
  type ConsentRecord,
  type RezeZadadoState,
} from '../stores/appState';
import { sealAuditEvent, verifyLocalProfile, type ProfileCommandResult } from '../stores/appCommands';
import { preloadFrame, type FrameModule } from './frameLoader';
import { CONSENT_APP_VERSION, isOnline } from './shellState';

interface GateActionsInput {
  latest: RefObject<RezeZadadoState>;
  locale: string;
  setState: (update: (s: RezeZadadoState) => RezeZadadoState) => void;
  setAuthStatus: (status: AuthStatus) => void;
  setFrame: (frame: FrameModule) => void;
  // Lets the frame out from under the lock screen.
  release: () => void;
}

// What passing each first-run gate and the lock screen does: a profile made,
// a password checked, the agreement accepted, each sealed as the vault wants.
export function useGateActions({ latest, locale, setState, setAuthStatus, setFrame, release }: GateActionsInput) {
  // The core answers the state as it stored it; preferences held here are kept
  // so that a change whose save failed is not lost.
  const onProfileCreated = useCallback(
    (result: ProfileCommandResult) => {
      // The frame's code and the panel's are fetched while the agreement is read.
      void preloadFrame(() => latest.current.preferences.lastActiveModule);
      setState((s) => ({ ...s, profile: result.state.profile }));
      setAuthStatus('consent_required');
    },
    [latest, setState, setAuthStatus],
  );

  const unlock = useCallback(
    async (password: string) => {
      // The frame's code and the panel's are fetched while the password is
      // checked; the lock screen gives way to the frame drawn at once.
      const frameLoad = preloadFrame(() => latest.current.preferences.lastActiveModule);
      const result = await verifyLocalProfile(password);
      const loaded = await frameLoad;
      if (loaded) setFrame(loaded);
      setState((s) => ({ ...s, profile: result.state.profile, consent: result.state.consent }));
      setAuthStatus(result.state.consent?.version === CONSENT_VERSION ? 'signed_in_placeholder' : 'consent_required');
      release();
      void sealAuditEvent({
        eventType: 'audit.session.unlocked',
        profileId: result.state.profile.profileId,
        riskTier: 'medium',
        approved: true,
      });
    },
    [latest, setState, setAuthStatus, setFrame, release],
  );

  const acceptConsent = useCallback(
    (boxes: ConsentCheckboxes) => {
      const status: AuthStatus = isOnline() ? 'signed_out' : 'offline';
      const checkboxes: ConsentCheckboxes = {
        aiDisclosure: boxes.aiDisclosure,
        localProcessing: boxes.localProcessing,
        externalApiRedaction: boxes.externalApiRedaction,
        executionRisks: boxes.executionRisks,
        rightsAcknowledged: boxes.rightsAcknowledged,
      };
      const current = latest.current;
      const record: ConsentRecord = {
        version: CONSENT_VERSION,
        userId: current.profile.profileId,
        acceptedAt: new Date().toISOString(),
        locale,
        appVersion: CONSENT_APP_VERSION,
        checkboxes,
      };
      setState((s) => ({ ...s, consent: record, profile: { ...s.profile, authStatus: status } }));
      setAuthStatus(status);
      void sealAuditEvent({
        eventType: 'audit.consent.accepted',
        profileId: current.profile.profileId,
        // The acceptance itself is recorded, readable, in the hash field.
        payloadHash: JSON.stringify({ version: CONSENT_VERSION, checkboxes }),
        riskTier: 'medium',
        approved: true,
      });
    },
    [latest, locale, setState, setAuthStatus],
  );

  return { onProfileCreated, unlock, acceptConsent };
}
