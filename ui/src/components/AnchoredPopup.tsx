import { useCallback, useLayoutEffect, useRef, useState, type CSSProperties, type ReactNode } from 'react';
import { createPortal } from 'react-dom';

// A pop-up placed against a rectangle that is not an element (a caret, a
// word in an editor): below or above it, flipped when there is no room,
// kept inside the window, following scrolling and resizing while open.

export type PopupPlacement = 'bottom-start' | 'bottom-end' | 'top-start' | 'top-end';

export interface AnchorRect {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export interface PopupPosition {
  left: number;
  top: number;
  maxHeight: number;
  placement: PopupPlacement;
}

const EDGE = 8;
const MIN_MAX_HEIGHT = 80;

/** Where the pop-up of `size` goes for `anchor` in a window of `view`. */
export function placePopup(
  anchor: AnchorRect,
  size: { width: number; height: number },
  view: { width: number; height: number },
  opts: { placement: PopupPlacement; fallbackPlacement: PopupPlacement; minHeight: number; gap: number },
): PopupPosition {
  const room = (p: PopupPlacement) => (p.startsWith('bottom') ? view.height - (anchor.bottom + opts.gap) - EDGE : anchor.top - opts.gap - EDGE);
  const placement = room(opts.placement) < opts.minHeight ? opts.fallbackPlacement : opts.placement;
  const maxHeight = Math.max(MIN_MAX_HEIGHT, room(placement));
  const height = Math.min(size.height, maxHeight);
  let top = placement.startsWith('bottom') ? anchor.bottom + opts.gap : anchor.top - opts.gap - height;
  let left = placement.endsWith('start') ? anchor.left : anchor.right - size.width;
  left = Math.max(EDGE, Math.min(left, view.width - size.width - EDGE));
  top = Math.max(EDGE, Math.min(top, view.height - height - EDGE));
  return { left, top, maxHeight, placement };
}

export interface AnchoredPopupProps {
  open: boolean;
  getAnchorRect: () => AnchorRect | null | undefined;
  onAnchorLost?: () => void;
  placement?: PopupPlacement;
  fallbackPlacement?: PopupPlacement;
  minHeight?: number;
  gap?: number;
  className?: string;
  style?: CSSProperties;
  children?: ReactNode;
}

const OUT_OF_SIGHT: CSSProperties = { left: -10000, top: -10000, visibility: 'hidden' };

export function AnchoredPopup(props: AnchoredPopupProps) {
  if (!props.open) return null;
  return createPortal(<OpenPopup {...props} />, document.body);
}

function OpenPopup({
  getAnchorRect,
  onAnchorLost,
  placement = 'bottom-start',
  fallbackPlacement = 'top-start',
  minHeight = 120,
  gap = 6,
  className,
  style,
  children,
}: AnchoredPopupProps) {
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState<PopupPosition | null>(null);
  const latest = useRef({ getAnchorRect, onAnchorLost });
  latest.current = { getAnchorRect, onAnchorLost };

  const update = useCallback(() => {
    const anchor = latest.current.getAnchorRect();
    if (!anchor) {
      setPos(null);
      latest.current.onAnchorLost?.();
      return;
    }
    const el = ref.current;
    const size = { width: el?.offsetWidth ?? 0, height: el?.scrollHeight ?? 0 };
    const next = placePopup(anchor, size, { width: window.innerWidth, height: window.innerHeight }, { placement, fallbackPlacement, minHeight, gap });
    setPos((prev) =>
      prev && prev.left === next.left && prev.top === next.top && prev.maxHeight === next.maxHeight && prev.placement === next.placement ? prev : next,
    );
  }, [placement, fallbackPlacement, minHeight, gap]);

  useLayoutEffect(() => {
    update();
  });

  useLayoutEffect(() => {
    window.addEventListener('scroll', update, true);
    window.addEventListener('resize', update);
    const observer = typeof ResizeObserver === 'function' && ref.current ? new ResizeObserver(update) : null;
    if (observer && ref.current) observer.observe(ref.current);
    return () => {
      window.removeEventListener('scroll', update, true);
      window.removeEventListener('resize', update);
      observer?.disconnect();
    };
  }, [update]);

  const above = pos?.placement.startsWith('top');
  return (
    <div
      ref={ref}
      className={className}
      data-placement={pos?.placement}
      style={{
        position: 'fixed',
        zIndex: 1400,
        overflow: 'auto',
        ...(pos ? { left: pos.left, top: pos.top, maxHeight: pos.maxHeight } : OUT_OF_SIGHT),
        transformOrigin: above ? 'bottom left' : 'top left',
        animation: pos ? 'pop-in 0.12s cubic-bezier(0.22, 1, 0.36, 1)' : undefined,
        ...style,
      }}
    >
      {children}
    </div>
  );
}
