import { useLayoutEffect, useRef } from 'react';
import type { TFunction } from '../i18n/translate';
import { adoptLockAtStart } from '../frame/lockAtStart';
import { LockView } from './lockView';

interface Props {
  t: TFunction;
  locale: string;
  displayName: string;
  onUnlock: (password: string) => Promise<void>;
  // The dimmer covers the screen: the field gives up the focus meanwhile.
  covered?: boolean;
}

// The lock screen's elements and behaviour are the framework-free LockView's
// (the page's first script may have drawn it before React was read): this
// takes that one over, or puts up a new one, in its place among the gates.
export function LockScreen({ t, locale, displayName, onUnlock, covered = false }: Props) {
  const host = useRef<HTMLDivElement>(null);
  const view = useRef<LockView | null>(null);
  const props = { t, locale, displayName, onUnlock, covered };

  // Placed (and the field focused) as the screen is put on the page, before
  // it is painted: the first key typed lands in the field.
  useLayoutEffect(() => {
    const parent = host.current!;
    let v = view.current;
    if (v === null) {
      v = adoptLockAtStart(parent);
      if (v === null) (v = new LockView(props)).place(parent, true);
      view.current = v;
    } else v.place(parent, false);
    const placed = v;
    return () => placed.remove();
    // Placed once; the props follow below.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  useLayoutEffect(() => view.current?.update(props));

  return <div ref={host} className="lock-host" />;
}
