import type { AiRuntimeState } from '../runtime/aiRuntime';
import type { ShellPreferences } from '../stores/appState';
import type { corpusStore } from '../stores/corpusStore';
import { customPersonaPaths, type personaStore } from '../stores/personaStore';
import type { privacyStore } from '../stores/privacyStore';

// The values the stores hold that the saved state keeps among its preferences.
export function storePreferences(
  runtime: AiRuntimeState,
  persona: ReturnType<typeof personaStore.get>,
  activeSessionId: string | null,
  corpus: ReturnType<typeof corpusStore.get>,
  privacy: ReturnType<typeof privacyStore.get>,
): Partial<ShellPreferences> {
  return {
    selectedLocalModel: runtime.selectedLocalModel,
    privacyFilterModel: runtime.privacyFilterModel,
    localModelSyncKeepAlive: runtime.localModelSyncKeepAlive,
    localModelSyncOnBoot: runtime.localModelSyncOnBoot,
    telemetryVisibility: runtime.telemetryVisibility,
    telemetryHudEnabled: runtime.telemetryHudEnabled,
    activePersonaId: persona.activePersonaId,
    customPersonaPaths: customPersonaPaths(persona),
    activeSessionId,
    activeCorpusId: corpus.activeCorpusId,
    ragEnabledForActiveSession: corpus.ragEnabledForActiveSession,
    ...(privacy.isHydrated ? { privacyFilter: privacy.privacyFilter } : {}),
  };
}
