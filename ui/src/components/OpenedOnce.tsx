import { useRef, type ReactNode } from 'react';

/**
 * Draws `children` from the first time `open` is true on, and keeps them drawn
 * after (a menu or dialog still plays its closing animation). A menu or dialog
 * that has never been opened then costs nothing in the drawings before that,
 * the start's first one among them; with a view that loads on first use inside
 * a `Suspense`, its code also comes only then.
 */
export function OpenedOnce({ open, children }: { open: boolean; children: ReactNode }) {
  const seen = useRef(false);
  if (open) seen.current = true;
  return seen.current ? <>{children}</> : null;
}
