import type { BrevaneBridge } from './bridge';

// In the browser shell the page's storage (the signed-in accounts, open tabs,
// preferences) belongs to the page's origin, and the origin is the port the
// program listens on. A start on another port (the last one was taken, or
// --port named another) would begin with an empty storage. So the storage is
// also kept in the program's own database, and a page whose storage is not the
// last copy kept there takes that copy before anything reads it.
//
// The stamp names the copy a page's storage matches; it is written into the
// page's storage only once the program holds that copy, so a storage changed
// after its last kept copy still matches it and is kept as it is. The stamp of
// the copy on its way is written before it is sent: a page closed or reloaded
// before the answer (a hidden page hands its storage over just then) would
// otherwise not know the program's copy as its own, and its next load would
// take that copy over the storage, undoing a change made while it was out.

export const KEPT_STORAGE_SETTING = 'browser_page_storage';
export const STORAGE_STAMP = 'brevane-page-storage-stamp';
export const STORAGE_SENT = 'brevane-page-storage-sent';
export const KEEP_AFTER_MS = 400;

interface KeptCopy {
  stamp: string;
  items: Record<string, string>;
}

function readCopy(text: unknown): KeptCopy | null {
  if (typeof text !== 'string' || !text) return null;
  try {
    const v = JSON.parse(text) as Partial<KeptCopy>;
    if (typeof v.stamp !== 'string' || !v.items || typeof v.items !== 'object') return null;
    const items: Record<string, string> = {};
    for (const [k, val] of Object.entries(v.items)) if (typeof val === 'string') items[k] = val;
    return { stamp: v.stamp, items };
  } catch {
    return null;
  }
}

function itemsOf(storage: Storage): Record<string, string> {
  const items: Record<string, string> = {};
  for (let i = 0; i < storage.length; i++) {
    const k = storage.key(i);
    if (k === null || k === STORAGE_STAMP || k === STORAGE_SENT) continue;
    const v = storage.getItem(k);
    if (v !== null) items[k] = v;
  }
  return items;
}

/** A new copy's stamp: the time it is made (base 36) and a random part. */
function newStamp(): string {
  return `${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 10)}`;
}

/** When the copy a stamp names was made (ms since the epoch), or null for a stamp of another form. */
function stampTime(stamp: string | null): number | null {
  const m = stamp ? /^([0-9a-z]+)-/.exec(stamp) : null;
  return m ? parseInt(m[1], 36) : null;
}

/**
 * Puts the program's copy into the page's storage when the storage is not
 * that copy and not newer than it; answers whether it did.
 */
export async function restorePageStorage(bridge: Pick<BrevaneBridge, 'invoke'>, storage: Storage = window.localStorage): Promise<boolean> {
  const copy = readCopy(await bridge.invoke('get_settings', { key: KEPT_STORAGE_SETTING }));
  const stamp = storage.getItem(STORAGE_STAMP);
  const sent = storage.getItem(STORAGE_SENT);
  if (!copy || stamp === copy.stamp || sent === copy.stamp) return false;
  // The last copy of a page that went can reach the program after the next
  // page of this storage kept a newer one: a copy older than one this
  // storage was kept as, or sent as, is not taken (the next hand-over puts
  // the newer one back).
  const made = stampTime(copy.stamp);
  const own = Math.max(stampTime(stamp) ?? -Infinity, stampTime(sent) ?? -Infinity);
  if (made !== null && own > made) return false;
  storage.clear();
  for (const [k, v] of Object.entries(copy.items)) storage.setItem(k, v);
  storage.setItem(STORAGE_STAMP, copy.stamp);
  return true;
}

export interface PageStorageKeeper {
  /** Hands the storage to the program now (also what a hidden page does). */
  flush(): Promise<void>;
  stop(): void;
}

/** Hands every change of the page's storage to the program, a moment after the last one. */
export function keepPageStorage(
  bridge: Pick<BrevaneBridge, 'invoke'>,
  storage: Storage = window.localStorage,
  win: Pick<Window, 'addEventListener' | 'removeEventListener'> = window,
  doc: Pick<Document, 'addEventListener' | 'removeEventListener' | 'visibilityState'> = document,
): PageStorageKeeper {
  const proto = Object.getPrototypeOf(storage) as Storage;
  const original = { setItem: proto.setItem, removeItem: proto.removeItem, clear: proto.clear };
  let timer: ReturnType<typeof setTimeout> | null = null;
  // Nothing is known to be kept yet: the first hand-over (scheduled below) also keeps a storage
  // that changed after its last copy, or one from before copies were kept.
  let lastKept = '';
  let running: Promise<void> = Promise.resolve();

  const keep = async () => {
    const text = JSON.stringify(itemsOf(storage));
    if (text === lastKept) return;
    const stamp = newStamp();
    original.setItem.call(storage, STORAGE_SENT, stamp);
    await bridge.invoke('set_settings', { key: KEPT_STORAGE_SETTING, value: `{"stamp":${JSON.stringify(stamp)},"items":${text}}` });
    lastKept = text;
    original.setItem.call(storage, STORAGE_STAMP, stamp);
  };
  const flush = () => {
    if (timer) clearTimeout(timer);
    timer = null;
    // One hand-over at a time, so an older copy never lands after a newer one.
    running = running.then(keep).catch((err) => console.warn('Keeping the page storage failed:', err));
    return running;
  };
  const schedule = () => {
    if (timer) clearTimeout(timer);
    timer = setTimeout(() => void flush(), KEEP_AFTER_MS);
  };
  const wrap = <A extends unknown[]>(fn: (this: Storage, ...a: A) => void) =>
    function (this: Storage, ...a: A) {
      fn.apply(this, a);
      if (this === storage) schedule();
    };
  proto.setItem = wrap(original.setItem);
  proto.removeItem = wrap(original.removeItem);
  proto.clear = wrap(original.clear);
  const onHide = () => void flush();
  const onVisibility = () => {
    if (doc.visibilityState === 'hidden') void flush();
  };
  win.addEventListener('pagehide', onHide);
  doc.addEventListener('visibilitychange', onVisibility);
  schedule();
  return {
    flush,
    stop: () => {
      if (timer) clearTimeout(timer);
      proto.setItem = original.setItem;
      proto.removeItem = original.removeItem;
      proto.clear = original.clear;
      win.removeEventListener('pagehide', onHide);
      doc.removeEventListener('visibilitychange', onVisibility);
    },
  };
}
