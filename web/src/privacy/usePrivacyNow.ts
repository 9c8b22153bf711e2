// The privacy filter's preferences and the moment a view reads them at. When a
// day of a bypass window ends, or the window itself, nothing else changes to
// draw the view again, yet what it says does (the days left; at the end, the
// filter the next turn runs): it is drawn again at each such moment.
import { useEffect, useReducer } from 'react';
import { useStore } from '../lib/store';
import type { PrivacyFilterPreferences } from '../stores/appState';
import { privacyStore, untilDaysChange } from '../stores/privacyStore';

export function usePrivacyNow(): { prefs: PrivacyFilterPreferences; now: number } {
  const prefs = useStore(privacyStore, (s) => s.privacyFilter);
  const [drawn, redraw] = useReducer((n: number) => n + 1, 0);
  const { piiBypassExpiresAt: offEnd, confirmBypassExpiresAt: confirmEnd } = prefs;
  useEffect(() => {
    const waits = [untilDaysChange(offEnd), untilDaysChange(confirmEnd)].filter((w) => w !== null);
    if (waits.length === 0) return;
    const id = window.setTimeout(redraw, Math.min(...waits));
    return () => window.clearTimeout(id);
  }, [offEnd, confirmEnd, drawn]);
  return { prefs, now: Date.now() };
}
