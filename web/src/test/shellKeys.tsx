import type { ReactNode } from 'react';
import { useShellKeys } from '../frame/keyboard';

// The shell's keyboard around a part rendered on its own: Escape reaches
// the part's layers as it does in the window.
function Keys() {
  useShellKeys(false, () => {});
  return null;
}

export function WithShellKeys({ children }: { children: ReactNode }) {
  return (
    <>
      <Keys />
      {children}
    </>
  );
}
