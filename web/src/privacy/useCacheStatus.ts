// The sidecar models' cache status as the panel shows it; an unreachable
// core reads as nothing installed.
import { useEffect, useRef, useState } from 'react';
import { EMPTY_SIDECAR_STATUS, normalizeSidecarStatus, type SidecarCacheStatus } from '../catalog/logic';
import { getSidecarCacheStatus } from '../stores/privacyStore';

async function fetchStatus(): Promise<SidecarCacheStatus> {
  try {
    return normalizeSidecarStatus(await getSidecarCacheStatus());
  } catch {
    return EMPTY_SIDECAR_STATUS;
  }
}

export function useCacheStatus(): [SidecarCacheStatus, () => Promise<SidecarCacheStatus>] {
  const [status, setStatus] = useState<SidecarCacheStatus>(EMPTY_SIDECAR_STATUS);
  const alive = useRef(true);
  const refresh = async () => {
    const s = await fetchStatus();
    if (alive.current) setStatus(s);
    return s;
  };
  useEffect(() => {
    alive.current = true;
    void refresh();
    return () => {
      alive.current = false;
    };
  }, []);
  return [status, refresh];
}
