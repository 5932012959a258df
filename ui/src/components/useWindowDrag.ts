import { useEffect, useRef } from 'react';

// While a drag is on, the pointer is followed over the whole window (not
// only over the handle that started it) until the button is released.

export interface WindowDragHandlers {
  move(e: MouseEvent): void;
  /** The button was released. */
  release(): void;
  /** The drag ended, by release or by the component going away. */
  stop?(): void;
}

export function useWindowDrag(dragging: boolean, handlers: WindowDragHandlers): void {
  const latest = useRef(handlers);
  latest.current = handlers;
  useEffect(() => {
    if (!dragging) return;
    const move = (e: MouseEvent) => latest.current.move(e);
    const up = () => latest.current.release();
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
    return () => {
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', up);
      latest.current.stop?.();
    };
  }, [dragging]);
}
