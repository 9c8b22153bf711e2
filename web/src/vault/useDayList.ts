import { useEffect, useState } from 'react';
import { listVaultDates, type VaultKind } from './api';

// The archive's days of one vault, asked for whenever the archive tab is
// shown with none listed yet; the newest is chosen when none was.
export function useDayList(kind: VaultKind, shown: boolean) {
  const [dates, setDates] = useState<string[]>([]);
  const [loading, setLoading] = useState(false);
  const [date, setDate] = useState('');
  useEffect(() => {
    if (!shown || dates.length > 0) return;
    let live = true;
    setLoading(true);
    listVaultDates(kind)
      .then((list) => {
        if (!live) return;
        const ds = Array.isArray(list) ? list : [];
        setDates(ds);
        if (ds.length > 0) setDate((d) => d || ds[0]);
      })
      // Ignored: an unreadable listing shows no days, as an empty vault does; the day readers report their own errors.
      .catch(() => {})
      .finally(() => live && setLoading(false));
    return () => {
      live = false;
    };
    // Only a change of tab asks again.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [shown]);
  return { dates, loading, date, setDate };
}

export type DayList = ReturnType<typeof useDayList>;
