import { formatUnit } from '../i18n/format';
import { runtimeStore } from '../runtime/aiRuntime';
import type { TelemetryVisibility } from '../stores/appState';
import { sealAuditEvent, type SystemVitalsReport } from '../stores/appCommands';

export const VITALS_POLL_MS = 5000;
export type Reading = keyof TelemetryVisibility;
export const READINGS: readonly Reading[] = ['cpu', 'memory', 'disk', 'temperature'];
// The pill's short names of the readings, in the chosen language.
export const PILL_LABEL_KEYS: Record<Reading, string> = {
  cpu: 'system_vitals.pill.cpu',
  memory: 'system_vitals.pill.memory',
  disk: 'system_vitals.pill.disk',
  temperature: 'system_vitals.pill.temperature',
};

export function readingValue(v: SystemVitalsReport, r: Reading): number | null {
  switch (r) {
    case 'cpu':
      return v.cpu_percent;
    case 'memory':
      return v.memory_percent;
    case 'disk':
      return v.disk_free_gb;
    case 'temperature':
      return v.temperature_c;
  }
}

const isNum = (n: unknown): n is number => typeof n === 'number' && Number.isFinite(n);

// In the chosen language's digits and units, to a tenth.
export function formatReading(locale: string, r: Reading, n: number | null): string {
  if (!isNum(n)) return '--';
  if (r === 'disk') return formatUnit(locale, n, 'gigabyte', 1);
  if (r === 'temperature') return formatUnit(locale, n, 'celsius', 1);
  return formatUnit(locale, n, 'percent', 1);
}

// The disk is never hot; the others at 85 % (memory 80 %) or 85 degrees.
export function isHot(r: Reading, n: number | null): boolean {
  if (!isNum(n)) return false;
  if (r === 'cpu') return n >= 85;
  if (r === 'memory') return n >= 80;
  if (r === 'temperature') return n >= 85;
  return false;
}

// Replaces which readings the pill shows and records the choice itself, as
// readable JSON, in the seal's hash field.
export function updateTelemetryVisibility(visibility: TelemetryVisibility, profileId: string): void {
  runtimeStore.update((s) => ({ ...s, telemetryVisibility: visibility }));
  void sealAuditEvent({
    eventType: 'audit.telemetry.visibility_updated',
    profileId,
    payloadHash: JSON.stringify(visibility),
    riskTier: 'low',
    approved: true,
  });
}
