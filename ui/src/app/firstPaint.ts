// The moment the page has drawn its first frame of the root: what is not seen
// at once (dialogs, menus, the start-up chain's work, what warms up in the
// background) waits for it, so the first frame is not held up by it. The wait
// begins once the root has committed its first drawing: frames drawn before
// that (the empty page, while the start awaits the program's answers) are not
// the root's. A page that draws no frames (a hidden window) goes on a short
// wait after the commit all the same.

export const FIRST_PAINT_WAIT_MS = 200;

let painted: Promise<void> | null = null;
let committed!: () => void;
let rootCommitted = new Promise<void>((resolve) => (committed = resolve));

/** Called by the root once its first drawing is in the document. */
export function noteRootCommitted(): void {
  committed();
}

export function afterFirstPaint(): Promise<void> {
  painted ??= rootCommitted.then(
    () =>
      new Promise<void>((resolve) => {
        const timer = setTimeout(resolve, FIRST_PAINT_WAIT_MS);
        if (typeof requestAnimationFrame !== 'function') return;
        // A frame callback runs before the frame is drawn; the task after it runs once it is.
        requestAnimationFrame(() =>
          setTimeout(() => {
            clearTimeout(timer);
            resolve();
          }, 0),
        );
      }),
  );
  return painted;
}

/** For tests: the next call waits for a commit and a frame again. */
export function resetFirstPaint(): void {
  painted = null;
  rootCommitted = new Promise<void>((resolve) => (committed = resolve));
}
