// What a send with a large answer records for history is made and written
// after the page has drawn the answer: masking tens of megabytes and handing
// them to the store would otherwise stand between the answer and its view.
// A small answer's record costs nothing to speak of and is made at once, so
// that whoever asks for the history next finds it. Records are made in the
// order their sends ended.

/** Answers from this many characters (body and request body) are recorded after they are drawn. */
export const RECORD_AFTER_VIEW_CHARS = 256 * 1024;

/** Longest a record waits for the page to draw (a hidden page draws nothing). */
export const SHOWN_WAIT_MS = 1500;

const queued = new Set<Promise<void>>();
// Work the page's view still does for an answer (a large body laid out off
// the page's thread): a record waits for it, up to SHOWN_WAIT_MS in all.
const drawing = new Set<Promise<unknown>>();
let last: Promise<void> = Promise.resolve();

// A page going away draws nothing more: the records waiting are made at
// once, while the page can still hand them on, instead of being lost.
let leaving = false;
const waits = new Set<() => void>();
function leave(): void {
  leaving = true;
  for (const go of waits) go();
  waits.clear();
}
if (typeof window !== 'undefined') {
  window.addEventListener('pagehide', leave);
  window.addEventListener('pageshow', () => (leaving = false));
}

function nextPaint(): Promise<void> {
  return new Promise((resolve) => {
    const hidden = typeof document !== 'undefined' && document.visibilityState === 'hidden';
    if (hidden || typeof requestAnimationFrame !== 'function') {
      setTimeout(resolve, 0);
      return;
    }
    // A frame's callbacks run before it is drawn; a task queued from one runs after.
    requestAnimationFrame(() => setTimeout(resolve, 0));
  });
}

async function untilShown(): Promise<void> {
  if (leaving) return;
  let timer: ReturnType<typeof setTimeout> | undefined;
  let go = () => {};
  const cap = new Promise<void>((resolve) => {
    timer = setTimeout(resolve, SHOWN_WAIT_MS);
    go = resolve;
    waits.add(resolve);
  });
  const shown = (async () => {
    await nextPaint();
    while (drawing.size > 0) {
      await Promise.all([...drawing]);
      await nextPaint();
    }
  })();
  await Promise.race([shown, cap]);
  waits.delete(go);
  clearTimeout(timer);
}

/**
 * Runs `task` once the page has drawn what it shows now, or at once when
 * `wait` is false and no record waits before it; a failing task is written
 * to the console.
 */
export function afterShown(task: () => unknown, wait = true): void {
  if (!wait && queued.size === 0) {
    try {
      void Promise.resolve(task()).catch((err: unknown) => console.warn('Failed to record the send in history:', err));
    } catch (err) {
      console.warn('Failed to record the send in history:', err);
    }
    return;
  }
  const run = last.then(() => (wait ? untilShown() : undefined)).then(task).then(
    () => undefined,
    (err: unknown) => console.warn('Failed to record the send in history:', err),
  );
  last = run;
  queued.add(run);
  void run.finally(() => queued.delete(run));
}

/** Marks view work under way for an answer; records wait for it before they are made. */
export function drawingAnswer<T>(work: Promise<T>): Promise<T> {
  drawing.add(work);
  const done = () => drawing.delete(work);
  work.then(done, done);
  return work;
}

/** Settles once every record queued so far has been made and handed on. */
export async function afterShownSettled(): Promise<void> {
  while (queued.size > 0) await Promise.all([...queued]);
}
