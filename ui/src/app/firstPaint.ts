// The moment the page has drawn its first frame of the root: what is not seen
// at once (dialogs, menus, the start-up chain's work) waits for it, so the
// first frame is not held up by it. A page that draws no frames (a hidden
// window) goes on after a short wait all the same.

export const FIRST_PAINT_WAIT_MS = 200;

let painted: Promise<void> | null = null;

export function afterFirstPaint(): Promise<void> {
  painted ??= new Promise<void>((resolve) => {
    const timer = setTimeout(resolve, FIRST_PAINT_WAIT_MS);
    if (typeof requestAnimationFrame !== 'function') return;
    // A frame callback runs before the frame is drawn; the task after it runs once it is.
    requestAnimationFrame(() =>
      setTimeout(() => {
        clearTimeout(timer);
        resolve();
      }, 0),
    );
  });
  return painted;
}

/** For tests: the next call waits for a frame again. */
export function resetFirstPaint(): void {
  painted = null;
}
