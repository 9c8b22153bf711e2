// A copy button's behaviour: the text goes to the clipboard and the button
// says so for a moment. It says so whether or not the clipboard took it: the
// text stays shown where the button is, to be selected and copied by hand.
import { useCallback, useEffect, useRef, useState } from 'react';

export const COPIED_MS = 1500;

export function useCopy(): [copied: boolean, copy: (text: string) => Promise<void>] {
  const [copied, setCopied] = useState(false);
  const timer = useRef<number | undefined>(undefined);
  useEffect(() => () => window.clearTimeout(timer.current), []);
  const copy = useCallback(async (text: string) => {
    try {
      await navigator.clipboard.writeText(text);
    } catch {
      // Shown all the same; see above.
    }
    setCopied(true);
    window.clearTimeout(timer.current);
    timer.current = window.setTimeout(() => setCopied(false), COPIED_MS);
  }, []);
  return [copied, copy];
}
