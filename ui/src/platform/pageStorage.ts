import type { BrevaneBridge } from './bridge';

// In the browser shell the page's origin is http://127.A.B.C:<port>, a fresh
// loopback address each start (a restart keeps it). While the program is
// stopped anyone on this machine may listen on that address, and a page it
// serves there is of the same origin: it reads and writes the origin's
// storage as freely as our page. So
// the page keeps nothing of its own in the origin's storage: its storage (the
// signed-in accounts and their servers, the open tabs with whatever the user
// typed into them, preferences) lives in the page's memory, starts from the
// copy the program keeps in its database, and every change goes back there a
// moment later. What the origin's storage holds is never read, so nothing
// written into it by someone else can steer a later start, and no secret of
// the page is left there to be read.
//
// The one exception is what the early script of index.html reads before the
// bundle runs (the theme, so the first paint has the right colours): it is
// written through to the origin's storage too. It is no secret, and another
// writer of it only changes the colours of one first paint.

export const KEPT_STORAGE_SETTING = 'browser_page_storage';
export const KEEP_AFTER_MS = 400;
/** How long a due hand-over waits for the page to be idle before it is made anyway. */
export const KEEP_IDLE_WAIT_MS = 250;
export const WRITTEN_THROUGH: readonly string[] = ['brevane-theme'];
// Marks of copies an older page kept in its storage; a copy of those days still carries them.
const OLD_MARKS = new Set(['brevane-page-storage-stamp', 'brevane-page-storage-sent']);

function readCopy(text: unknown): Record<string, string> {
  const items: Record<string, string> = {};
  if (typeof text !== 'string' || !text) return items;
  try {
    const v = JSON.parse(text) as { items?: unknown };
    if (!v || typeof v.items !== 'object' || v.items === null) return items;
    for (const [k, val] of Object.entries(v.items)) if (typeof val === 'string' && !OLD_MARKS.has(k)) items[k] = val;
  } catch {
    // An unreadable copy is none: the page starts empty.
  }
  return items;
}

/**
 * A Storage held in memory: reads and writes as the browser's, and calls
 * `changed` after every change. Its items are its own keys too, as the
 * browser's are (`Object.keys(localStorage)`).
 */
export function memoryStorage(initial: Record<string, string>, changed: (key: string | null) => void): Storage {
  const items = new Map<string, string>(Object.entries(initial));
  const api: Storage = {
    get length() {
      return items.size;
    },
    key: (i: number) => [...items.keys()][i] ?? null,
    getItem: (k: string) => items.get(String(k)) ?? null,
    setItem: (k: string, v: string) => {
      items.set(String(k), String(v));
      changed(String(k));
    },
    removeItem: (k: string) => {
      if (items.delete(String(k))) changed(String(k));
    },
    clear: () => {
      items.clear();
      changed(null);
    },
  };
  return new Proxy(api, {
    get: (t, p) => (typeof p === 'string' && !(p in t) ? (items.get(p) ?? undefined) : Reflect.get(t, p)),
    set: (t, p, v) => {
      if (typeof p !== 'string' || p in t) return false;
      api.setItem(p, String(v));
      return true;
    },
    deleteProperty: (t, p) => {
      if (typeof p === 'string' && !(p in t)) api.removeItem(p);
      return true;
    },
    has: (t, p) => (typeof p === 'string' && items.has(p)) || p in t,
    ownKeys: () => [...items.keys()],
    getOwnPropertyDescriptor: (_t, p) =>
      typeof p === 'string' && items.has(p) ? { value: items.get(p), writable: true, enumerable: true, configurable: true } : undefined,
  });
}

let keeper: PageStorageKeeper | null = null;

/**
 * The keeper of the page's storage when the program keeps it (the browser
 * shell), else null: then the page's storage, the open tabs included, reaches
 * the database through it alone.
 */
export const keptPageStorage = (): PageStorageKeeper | null => keeper;

export interface PageStorageKeeper {
  /** The page's storage (also `window.localStorage` from now on). */
  storage: Storage;
  /** Hands the storage to the program now (also what a hidden page does). */
  flush(): Promise<void>;
  stop(): void;
}

/**
 * Starts the page's storage from the program's copy, puts it in place of the
 * origin's storage, empties the origin's own, and hands every change of it to
 * the program a moment after the last one. Without the program's copy (it
 * could not be read) the page starts empty and hands nothing over, so a
 * failed read never overwrites the copy.
 */
export async function startPageStorage(
  bridge: Pick<BrevaneBridge, 'invoke'>,
  win: Window = window,
  doc: Pick<Document, 'addEventListener' | 'removeEventListener' | 'visibilityState'> = document,
): Promise<PageStorageKeeper> {
  let read = true;
  let items: Record<string, string> = {};
  try {
    items = readCopy(await bridge.invoke('get_settings', { key: KEPT_STORAGE_SETTING }));
  } catch (err) {
    read = false;
    console.warn('Reading the page storage failed:', err);
  }
  let origin: Storage | null = null;
  try {
    origin = win.localStorage;
  } catch {
    // A browser that keeps no storage for the origin: nothing to empty.
  }
  const writeThrough = (key: string | null) => {
    if (!origin) return;
    try {
      for (const k of key === null ? WRITTEN_THROUGH : WRITTEN_THROUGH.filter((w) => w === key)) {
        const v = storage.getItem(k);
        if (v === null) origin.removeItem(k);
        else origin.setItem(k, v);
      }
    } catch {
      // A full or blocked storage only costs the first paint its colours.
    }
  };

  // Each item's JSON text, kept while the item stays as it is: a hand-over
  // encodes only the items changed since the last one (a key typed changes the
  // tabs, not the local copy of a large collection beside them).
  const encoded = new Map<string, string>();
  const itemsText = () => {
    const parts: string[] = [];
    for (let i = 0; i < storage.length; i++) {
      const k = storage.key(i);
      const v = k === null ? null : storage.getItem(k);
      if (k === null || v === null) continue;
      let json = encoded.get(k);
      if (json === undefined) {
        json = JSON.stringify(v);
        encoded.set(k, json);
      }
      parts.push(`${JSON.stringify(k)}:${json}`);
    }
    return `{${parts.join(',')}}`;
  };

  let timer: ReturnType<typeof setTimeout> | null = null;
  let idle: number | null = null;
  let lastKept = '';
  let running: Promise<void> = Promise.resolve();
  // The hand-over waiting to be made, on its timer or for an idle moment, is dropped.
  const cancelPending = () => {
    if (timer) clearTimeout(timer);
    timer = null;
    if (idle !== null) win.cancelIdleCallback(idle);
    idle = null;
  };
  const keep = async (leaving = false) => {
    const text = itemsText();
    if (text === lastKept) return;
    const stamp = `${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 10)}`;
    const args = { key: KEPT_STORAGE_SETTING, value: `{"stamp":${JSON.stringify(stamp)},"items":${text}}` };
    await (leaving ? bridge.invoke('set_settings', args, { leaving }) : bridge.invoke('set_settings', args));
    lastKept = text;
  };
  const flush = () => {
    cancelPending();
    if (!read) return running;
    // One hand-over at a time, so an older copy never lands after a newer one.
    running = running.then(() => keep()).catch((err) => console.warn('Keeping the page storage failed:', err));
    return running;
  };
  // The hand-over's text is made when the page next has a moment to spare, so
  // it does not come between a key typed and the frame that shows it.
  const handOverWhenIdle = () => {
    timer = null;
    if (typeof win.requestIdleCallback !== 'function') return void flush();
    idle = win.requestIdleCallback(() => void flush(), { timeout: KEEP_IDLE_WAIT_MS });
  };
  const storage = memoryStorage(items, (key) => {
    writeThrough(key);
    if (key === null) encoded.clear();
    else encoded.delete(key);
    // A hand-over waiting for an idle moment takes this change along.
    if (idle !== null) return;
    if (timer) clearTimeout(timer);
    timer = setTimeout(handOverWhenIdle, KEEP_AFTER_MS);
  });
  lastKept = itemsText();

  // What the origin's storage holds is someone's, maybe an older page's (which
  // kept everything there) or another user's: it goes, and is never read.
  if (origin) {
    try {
      origin.clear();
    } catch {
      // Nothing to empty.
    }
  }
  writeThrough(null);
  Object.defineProperty(win, 'localStorage', { configurable: true, enumerable: true, get: () => storage });

  // A page that goes reads no more answers: a hand-over queued behind one still on its way would
  // never be sent, and the next page would start from the copy before it (a reload right after a
  // change). So the storage goes at once, on the socket behind the earlier one.
  const onHide = () => {
    cancelPending();
    if (!read) return;
    const last = keep(true).catch((err) => console.warn('Keeping the page storage failed:', err));
    running = running.then(() => last);
  };
  const onVisibility = () => {
    if (doc.visibilityState === 'hidden') void flush();
  };
  win.addEventListener('pagehide', onHide);
  doc.addEventListener('visibilitychange', onVisibility);
  const started: PageStorageKeeper = {
    storage,
    flush,
    stop: () => {
      cancelPending();
      win.removeEventListener('pagehide', onHide);
      doc.removeEventListener('visibilitychange', onVisibility);
      if (keeper === started) keeper = null;
    },
  };
  keeper = started;
  return started;
}
