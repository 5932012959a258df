// One first-in-first-out chain for the tools that must not overlap: a handler
// starts when the one before it has settled, whichever way it settled.

let tail: Promise<unknown> = Promise.resolve();

export function runExclusive<T>(work: () => Promise<T> | T): Promise<T> {
  const run = tail.then(
    () => work(),
    () => work(),
  );
  tail = run.catch(() => undefined);
  return run;
}
