import { Suspense, cloneElement, isValidElement, lazy, useEffect, useRef, useState, type ReactElement, type ReactNode, type SyntheticEvent } from 'react';
import type { TooltipProps } from '@mui/material/Tooltip';

// A tooltip that costs nothing until it is first wanted. The toolkit's own
// tooltip draws a popup part, a transition and their styles for every control
// that has one, all in the first frame; this one only sets the control's label
// (the title, as the toolkit's tooltip does) and listens for the pointer and
// the keyboard. The popup, the toolkit's tooltip itself, loads and mounts the
// first time it is to show, anchored to the control, and looks the same.

export type LightTooltipProps = {
  title: ReactNode;
  placement?: TooltipProps['placement'];
  /** Milliseconds from the pointer's arrival to the popup; 100 as in the toolkit. */
  enterDelay?: number;
  children: ReactElement;
};

const loadPopup = () => import('./TooltipPopup');
const Popup = lazy(() => loadPopup().then((m) => ({ default: m.TooltipPopup })));

/** Loads the popup's code ahead of the first hover (after the first frame). */
export function preloadTooltip(): Promise<unknown> {
  return loadPopup();
}

// As in the toolkit: right after a tooltip was open, the next one shows at once.
const NEXT_WITHIN_MS = 800;
let openCount = 0;
let lastClosed = -Infinity;
const showsAtOnce = () => openCount > 0 || performance.now() - lastClosed < NEXT_WITHIN_MS;

type Handler = ((e: SyntheticEvent) => void) | undefined;
const both = (mine: (e: SyntheticEvent) => void, theirs: Handler) => (e: SyntheticEvent) => {
  mine(e);
  theirs?.(e);
};

function focusVisible(el: Element): boolean {
  try {
    return el.matches(':focus-visible');
  } catch {
    return false;
  }
}

export function Tooltip({ title, placement = 'bottom', enterDelay = 100, children }: LightTooltipProps) {
  const [anchor, setAnchor] = useState<HTMLElement | null>(null);
  const [open, setOpen] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const shows = !!title || title === 0;

  const clearTimer = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
  };
  const show = (el: HTMLElement, delay: number) => {
    clearTimer();
    setAnchor(el);
    if (delay <= 0) setOpen(true);
    else timer.current = setTimeout(() => setOpen(true), delay);
  };
  const hide = () => {
    clearTimer();
    setOpen(false);
  };

  // A title that goes empty hides the popup at once.
  const showing = open && shows;
  useEffect(() => {
    if (!showing) return;
    openCount += 1;
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && setOpen(false);
    document.addEventListener('keydown', onKey);
    return () => {
      openCount -= 1;
      lastClosed = performance.now();
      document.removeEventListener('keydown', onKey);
    };
  }, [showing]);
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current);
  }, []);

  if (!isValidElement(children)) return children;
  const own = children.props as Record<string, unknown>;
  const child = cloneElement(children as ReactElement<Record<string, unknown>>, {
    'aria-label': typeof title === 'string' ? title : undefined,
    ...own,
    onMouseOver: both((e) => {
      if (shows && !open && !timer.current) show(e.currentTarget as HTMLElement, showsAtOnce() ? 0 : enterDelay);
    }, own.onMouseOver as Handler),
    onMouseLeave: both(hide, own.onMouseLeave as Handler),
    onFocus: both((e) => {
      if (shows && focusVisible(e.currentTarget as Element)) show(e.currentTarget as HTMLElement, 0);
    }, own.onFocus as Handler),
    onBlur: both(hide, own.onBlur as Handler),
  });
  return (
    <>
      {child}
      {anchor && shows && (
        <Suspense fallback={null}>
          <Popup anchor={anchor} open={showing} title={title} placement={placement} />
        </Suspense>
      )}
    </>
  );
}
