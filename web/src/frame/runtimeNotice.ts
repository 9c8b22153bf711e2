// The notice line's word on the runtime. A notice of its status (the start-up
// probe's, the runtime panel's) reads the status as it is now, not as it was
// when it was posted: the store follows the runtime. Any other notice of the
// runtime's ("… is now the preferred local brain.") that was posted while it
// answered gives way to the outage once it stops answering: what it said
// assumed a runtime there. While the line says anything of the runtime, the
// runtime is followed, as every view of it is.
import { useEffect, useRef } from 'react';
import type { TFunction } from '../i18n/translate';
import { useStore } from '../lib/store';
import { initialRuntimeReport, runtimeAnswers, runtimeStore } from '../runtime/aiRuntime';
import { useRuntimeWatch } from '../runtime/runtimeWatch';
import { noticeText, type Notice } from './shellState';

export const RUNTIME_STATUS_NOTICE = 'shell.runtime_status_notice';
const STATUS_KEYS = 'ai_runtime.status.';
const RUNTIME_KEYS = 'ai_runtime.';

const isStatus = (n: Notice) => 'key' in n && (n.key === RUNTIME_STATUS_NOTICE || n.key.startsWith(STATUS_KEYS));
const ofRuntime = (n: Notice) => isStatus(n) || ('key' in n && n.key.startsWith(RUNTIME_KEYS));

// The line's text for `notice`; it may replace the notice with the status.
export function useNoticeLine(t: TFunction, notice: Notice, setNotice: (n: Notice) => void): string {
  const report = useStore(runtimeStore, (s) => s.localAiRuntime);
  const down = report !== initialRuntimeReport && !runtimeAnswers(report);
  useRuntimeWatch(ofRuntime(notice));
  // The last notice the line showed while the runtime answered.
  const shownUp = useRef<Notice | null>(null);
  useEffect(() => {
    if (!down) shownUp.current = notice;
  }, [down, notice]);
  useEffect(() => {
    if (down && shownUp.current === notice && ofRuntime(notice) && !isStatus(notice)) setNotice({ key: RUNTIME_STATUS_NOTICE });
  }, [down, notice, setNotice]);
  return isStatus(notice) ? t(`${STATUS_KEYS}${report.status}`) : noticeText(t, notice);
}
