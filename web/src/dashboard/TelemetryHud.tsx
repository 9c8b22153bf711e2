import { useEffect, useRef, useState } from 'react';
import { flushSync } from 'react-dom';
import { Activity, RefreshCw, X } from 'lucide-react';
import { localeOf, type TFunction } from '../i18n/translate';
import { useStore } from '../lib/store';
import { refreshSystemVitals, runtimeStore } from '../runtime/aiRuntime';
import { vitalsText } from '../runtime/vitalsText';
import { Dialog } from '../frame/Dialog';
import { formatReading, isHot, PILL_LABEL_KEYS, READINGS, readingValue, updateTelemetryVisibility, VITALS_POLL_MS } from './telemetry';

const PANEL_LABEL_KEYS = {
  cpu: 'system_vitals.cpu_label',
  memory: 'system_vitals.memory_label',
  disk: 'system_vitals.disk_label',
  temperature: 'system_vitals.temp_label',
} as const;

// Reads the vitals at once and then every five seconds while `active`; the
// interval exists only while it holds, so an idle, locked or gated window
// costs nothing.
export function useVitalsPolling(active: boolean): void {
  useEffect(() => {
    if (!active) return;
    void refreshSystemVitals();
    const timer = window.setInterval(() => void refreshSystemVitals(), VITALS_POLL_MS);
    return () => window.clearInterval(timer);
  }, [active]);
}

interface Props {
  t: TFunction;
  profileId: string;
  onToggleHud: () => void;
}

export function TelemetryHud({ t, profileId, onToggleHud }: Props) {
  const vitals = useStore(runtimeStore, (s) => s.systemVitals);
  const visibility = useStore(runtimeStore, (s) => s.telemetryVisibility);
  const enabled = useStore(runtimeStore, (s) => s.telemetryHudEnabled);
  const [panelOpen, setPanelOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const showPanel = enabled && panelOpen;

  // A press anywhere outside the HUD closes the panel, before other handlers
  // run and before focus moves: the panel holds focus like any layer, and
  // must be gone when the press hands focus to what was pressed.
  useEffect(() => {
    if (!showPanel) return;
    const onDown = (e: PointerEvent) => {
      if (root.current && !root.current.contains(e.target as Node)) flushSync(() => setPanelOpen(false));
    };
    window.addEventListener('pointerdown', onDown, true);
    return () => window.removeEventListener('pointerdown', onDown, true);
  }, [showPanel]);

  const warning = enabled && vitals.provider_status === 'unavailable';
  const pillClass = `telemetry-pill${enabled ? '' : ' telemetry-pill--disabled'}${warning ? ' telemetry-pill--warning' : ''}`;
  const tooltip = enabled ? t('system_vitals.open_panel') : t('system_vitals.enable_hud');

  return (
    <div className="telemetry-hud" ref={root}>
      <button
        type="button"
        className={pillClass}
        title={tooltip}
        aria-label={tooltip}
        aria-expanded={showPanel}
        onClick={() => (enabled ? setPanelOpen((o) => !o) : onToggleHud())}
      >
        <Activity size={12} aria-hidden="true" />
        {READINGS.filter((r) => visibility[r]).map((r) => {
          const value = readingValue(vitals, r);
          const hot = enabled && isHot(r, value);
          return (
            <span key={r} className={`telemetry-pill__metric${hot ? ' telemetry-pill__metric--hot' : ''}`} data-reading={r}>
              <span className="telemetry-pill__label">{t(PILL_LABEL_KEYS[r])}</span>
              <span className="telemetry-pill__value">{enabled ? formatReading(localeOf(t), r, value) : '--'}</span>
            </span>
          );
        })}
      </button>
      {showPanel && <TelemetryPanel t={t} profileId={profileId} enabled={enabled} onToggleHud={onToggleHud} onClose={() => setPanelOpen(false)} />}
    </div>
  );
}

interface PanelProps {
  t: TFunction;
  profileId: string;
  enabled: boolean;
  onToggleHud: () => void;
  onClose: () => void;
}

// Every reading in full, which of them the pill shows, and the HUD's switch.
function TelemetryPanel({ t, profileId, enabled, onToggleHud, onClose }: PanelProps) {
  const vitals = useStore(runtimeStore, (s) => s.systemVitals);
  const told = vitalsText(t, vitals);
  const visibility = useStore(runtimeStore, (s) => s.telemetryVisibility);
  return (
    <Dialog className="telemetry-panel" aria-label={t('system_vitals.panel_title')} onClose={onClose}>
      <header className="telemetry-panel__header">
        <div>
          <h3>{t('system_vitals.panel_title')}</h3>
          <p className="telemetry-panel__provider">
            {t('system_vitals.provider_status_line', { provider: vitals.provider_key, status: told.status })}
          </p>
        </div>
        <button
          type="button"
          className="icon-button"
          title={t('system_vitals.refresh')}
          aria-label={t('system_vitals.refresh')}
          onClick={() => void refreshSystemVitals()}
        >
          <RefreshCw size={13} aria-hidden="true" />
        </button>
        <button type="button" className="icon-button" title={t('common.close')} aria-label={t('common.close')} data-dialog-close onClick={onClose}>
          <X size={13} aria-hidden="true" />
        </button>
      </header>
      <div className="telemetry-grid">
        {READINGS.map((r) => {
          const value = readingValue(vitals, r);
          return (
            <div key={r} className={`telemetry-reading${isHot(r, value) ? ' telemetry-reading--hot' : ''}`} data-reading={r}>
              <span className="telemetry-reading__label">{t(PANEL_LABEL_KEYS[r])}</span>
              <span className="telemetry-reading__value">{formatReading(localeOf(t), r, value)}</span>
            </div>
          );
        })}
      </div>
      <div className="telemetry-switches">
        {READINGS.map((r) => (
          <label key={r} className="telemetry-switch">
            <input
              type="checkbox"
              checked={visibility[r]}
              data-display={r}
              onChange={() => updateTelemetryVisibility({ ...visibility, [r]: !visibility[r] }, profileId)}
            />
            <span>{t(`system_vitals.display.${r}`)}</span>
          </label>
        ))}
      </div>
      <label className="telemetry-switch telemetry-switch--live">
        <input type="checkbox" checked={enabled} data-display="live" onChange={onToggleHud} />
        <span>{t('system_vitals.hud_enabled_label')}</span>
      </label>
      {told.unsupported !== null && <p className="telemetry-panel__note">{told.unsupported}</p>}
      {told.hint !== null && (
        <p className="telemetry-panel__note" dir="auto">
          {told.hint}
        </p>
      )}
    </Dialog>
  );
}
