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
// pause and at the latest two seconds after the first of them. Each key keeps the
// state of its last change, so a store rebound to another key still writes
// what it held under the key it held it for. Whatever is pending is written
// before the page goes away or is hidden, before anything reads the key here,
// and is dropped when the key is removed.

export const STORED_WRITE_DELAY_MS = 300;
export const STORED_WRITE_MAX_WAIT_MS = 2000;

const pending = new Map<string, { state: unknown; version: number }>();
let timer: ReturnType<typeof setTimeout> | null = null;
let firstChangeAt = 0;
let listening = false;

function listenForLeave(): void {
  if (listening || typeof window === 'undefined') return;
  listening = true;
  const flushAll = () => flushStoredWrites();
  window.addEventListener('pagehide', flushAll);
  window.addEventListener('beforeunload', flushAll);
  document.addEventListener('visibilitychange', () => document.visibilityState === 'hidden' && flushAll());
}

/** Writes `state` under `key` shortly; a later change before then replaces it. */
export function writeStoredSoon(key: string, state: unknown, version: number): void {
  pending.set(key, { state, version });
  listenForLeave();
  if (timer) clearTimeout(timer);
  else firstChangeAt = Date.now();
  const wait = Math.min(STORED_WRITE_DELAY_MS, firstChangeAt + STORED_WRITE_MAX_WAIT_MS - Date.now());
  timer = setTimeout(
    () => {
      timer = null;
      flushStoredWrites();
    },
    Math.max(0, wait),
  );
}

/** Writes what is pending under `key` now, or under every key without one. */
export function flushStoredWrites(key?: string): void {
  if (key !== undefined) {
    const p = pending.get(key);
    if (p) writeStored(key, p.state, p.version);
    return;
  }
  for (const [k, p] of [...pending]) writeStored(k, p.state, p.version);
  if (timer) clearTimeout(timer);
  timer = null;
}

export const isPlainObject = (v: unknown): v is Record<string, unknown> =>
  !!v && typeof v === 'object' && !Array.isArray(v);
