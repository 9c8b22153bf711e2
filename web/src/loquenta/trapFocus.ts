import { useEffect, useRef } from 'react';

// Focus stays inside an open dialog so that Enter in the composer behind it
// cannot start another turn.
export function useTrapFocus<T extends HTMLElement>() {
  const ref = useRef<T>(null);
  useEffect(() => {
    const el = ref.current;
    el?.querySelector<HTMLButtonElement>('button:not(:disabled)')?.focus();
    const onFocus = (e: FocusEvent) => {
      if (el && e.target instanceof Node && !el.contains(e.target)) {
        el.querySelector<HTMLButtonElement>('button:not(:disabled)')?.focus();
      }
    };
    document.addEventListener('focusin', onFocus);
    return () => document.removeEventListener('focusin', onFocus);
  }, []);
  return ref;
}
