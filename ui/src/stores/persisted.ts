// Local-storage helpers of the persisted stores: each writes the JSON text of
// {state, version} under a key that ends in the account id, or in "local"
// while no account is signed in.

export const accountSuffix = (accountId: string | null | undefined) => (accountId ? accountId : 'local');

function storage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

export function readStored(key: string): { state: unknown; version: unknown } | null {
  flushStoredWrites(key);
  const text = storage()?.getItem(key);
  if (text == null) return null;
  const parsed: unknown = JSON.parse(text);
  if (!parsed || typeof parsed !== 'object') return { state: null, version: undefined };
  const o = parsed as Record<string, unknown>;
  return { state: o.state, version: o.version };
}

export function writeStored(key: string, state: unknown, version: number): string {
  pending.delete(key);
  const text = JSON.stringify({ state, version });
  try {
    storage()?.setItem(key, text);
  } catch {
    // A full or blocked storage loses this write; the next change tries again.
  }
  return text;
}

export function readText(key: string): string | null {
  flushStoredWrites(key);
  return storage()?.getItem(key) ?? null;
}

export function writeText(key: string, text: string): void {
  pending.delete(key);
  try {
    storage()?.setItem(key, text);
  } catch {
    // As above.
  }
}

export function removeKey(key: string): void {
  pending.delete(key);
  storage()?.removeItem(key);
}

// A store's state is written a moment after it changes rather than inside the
// change: the write (the whole tabs state, over 100 KB with many tabs open)
// does not hold up the frame that shows the change, and a burst of changes (tab
// switches one after the other, typing) costs one write, made once the changes
// pause and at the latest two seconds after the first of them, when the page
// next has a moment to spare. A change only notes how to read its state and
// when it came: the state is made into text when it is written, and the timer
// is not set again for every key typed. Each key keeps the state of its last
// change, so a store rebound to another key still writes what it held under
// the key it held it for. Whatever is pending is written before the page goes
// away or is hidden (ahead of the page storage's own hand-over, which listens
// to the same events), before anything reads the key here, and is dropped when
// the key is removed.

export const STORED_WRITE_DELAY_MS = 300;
export const STORED_WRITE_MAX_WAIT_MS = 2000;
/** How long a due write waits for the page to be idle before it is made anyway. */
export const STORED_WRITE_IDLE_WAIT_MS = 250;

const pending = new Map<string, { read: () => unknown; version: number }>();
let timer: ReturnType<typeof setTimeout> | null = null;
let idle: number | null = null;
let firstChangeAt = 0;
let lastChangeAt = 0;
let listening = false;

function listenForLeave(): void {
  if (listening || typeof window === 'undefined') return;
  listening = true;
  const flushAll = () => flushStoredWrites();
  // Capturing listeners of the window (and the document) run before those added without, as the
  // page storage's are: what was typed last is in the storage before it is handed over.
  window.addEventListener('pagehide', flushAll, true);
  window.addEventListener('beforeunload', flushAll, true);
  document.addEventListener('visibilitychange', () => document.visibilityState === 'hidden' && flushAll(), true);
}

function due(): void {
  timer = null;
  const at = Math.min(lastChangeAt + STORED_WRITE_DELAY_MS, firstChangeAt + STORED_WRITE_MAX_WAIT_MS);
  const left = at - Date.now();
  if (left > 0) {
    timer = setTimeout(due, left);
    return;
  }
  if (typeof window === 'undefined' || typeof window.requestIdleCallback !== 'function') return flushStoredWrites();
  idle = window.requestIdleCallback(() => {
    idle = null;
    flushStoredWrites();
  }, { timeout: STORED_WRITE_IDLE_WAIT_MS });
}

/** Writes the state `read` gives under `key` shortly; a later change before then replaces it. */
export function writeStoredSoon(key: string, read: () => unknown, version: number): void {
  pending.set(key, { read, version });
  listenForLeave();
  lastChangeAt = Date.now();
  if (timer || idle !== null) return;
  firstChangeAt = lastChangeAt;
  timer = setTimeout(due, STORED_WRITE_DELAY_MS);
}

/** Writes what is pending under `key` now, or under every key without one. */
export function flushStoredWrites(key?: string): void {
  if (key !== undefined) {
    const p = pending.get(key);
    if (p) writeStored(key, p.read(), p.version);
    return;
  }
  for (const [k, p] of [...pending]) writeStored(k, p.read(), p.version);
  if (timer) clearTimeout(timer);
  timer = null;
  if (idle !== null) window.cancelIdleCallback(idle);
  idle = null;
}

export const isPlainObject = (v: unknown): v is Record<string, unknown> =>
  !!v && typeof v === 'object' && !Array.isArray(v);
