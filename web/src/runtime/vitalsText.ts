// What the Local tab says of the machine's readings, in the user's language.
// The core describes its probe in English; the probes it has are known here
// by their key and told in the page's own words. A probe the page does not
// know keeps the core's words.
import type { TFunction } from '../i18n/translate';
import type { SystemVitalsReport } from '../stores/appCommands';

// The Linux probe that reads nothing yet, and the page's own stand-in when
// the core could not be asked.
const PENDING = 'linux-provider-pending';
const UNAVAILABLE = 'unavailable';

const READINGS: Record<string, string> = {
  cpu: 'system_vitals.cpu_label',
  memory: 'system_vitals.memory_label',
  disk: 'system_vitals.disk_label',
  temperature: 'system_vitals.temp_label',
  gpu: 'system_vitals.gpu_label',
  vram: 'system_vitals.vram_label',
};

export interface VitalsText {
  // The probe's warnings as one line, or that there is none.
  warnings: string;
  // What the readings not taken are, when any.
  unsupported: string | null;
  hint: string | null;
  status: string;
}

export function vitalsText(t: TFunction, v: SystemVitalsReport): VitalsText {
  const own = v.warnings ?? [];
  const warnings =
    v.provider_key === PENDING && own.length > 0
      ? t('system_vitals.pending_warning')
      : v.provider_key === UNAVAILABLE && own.length > 0
        ? t('system_vitals.unavailable')
        : own.join(' ');
  const readings = v.unsupported_readings.map((r) => (Object.hasOwn(READINGS, r) ? t(READINGS[r]) : r));
  const hint = v.install_hint ? (v.provider_key === PENDING ? t('system_vitals.pending_hint') : v.install_hint) : null;
  const statusKey = `system_vitals.status.${v.provider_status}`;
  const status = t(statusKey);
  return {
    warnings: warnings !== '' ? warnings : t('system_vitals.no_warnings'),
    unsupported: readings.length > 0 ? t('system_vitals.unsupported', { readings: readings.join(', ') }) : null,
    hint,
    status: status === statusKey ? v.provider_status : status,
  };
}
