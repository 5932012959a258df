// One first-in-first-out chain for the tools that must not overlap: a handler
// starts when the one before it has settled, whichever way it settled, or
// when the one before it was given up (its call's signal aborted) and those
// ahead of it are done: a call nobody waits for any more holds up nobody,
// even while its work winds down.

let tail: Promise<unknown> = Promise.resolve();

function settledOrAborted(p: Promise<unknown>, signal?: AbortSignal): Promise<void> {
  const settled = p.then(
    () => undefined,
    () => undefined,
  );
  if (!signal) return settled;
  if (signal.aborted) return Promise.resolve();
  return new Promise<void>((resolve) => {
    const done = () => {
      signal.removeEventListener('abort', done);
      resolve();
    };
    signal.addEventListener('abort', done, { once: true });
    void settled.then(done);
  });
}

export function runExclusive<T>(work: () => Promise<T> | T, signal?: AbortSignal): Promise<T> {
  const before = tail;
  const run = before.then(
    () => work(),
    () => work(),
  );
  // A call given up while it still waits frees its own place only: the ones
  // behind it still wait for those ahead of it.
  tail = Promise.all([before, settledOrAborted(run, signal)]);
  return run;
}
