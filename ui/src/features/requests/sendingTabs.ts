import { create } from 'zustand';

// Which tabs have sends under way, kept here alone. Every send is known from
// its first moment, so Cancel reaches it before anything is drawn; the panels
// show it (Cancel, the loading veil) once it has lasted SHOW_SENDING_AFTER_MS:
// drawn at once, that render would stand between the key press and the
// request going out, and a send that is over sooner would only flicker.

export const SHOW_SENDING_AFTER_MS = 50;

interface SendingStore {
  /** How many shown sends each tab has under way. */
  shownByTabId: Record<string, number>;
}
export const useSendingStore = create<SendingStore>()(() => ({ shownByTabId: {} }));

const live = new Map<string, Set<string>>();

function countShown(tabId: string, by: 1 | -1): void {
  useSendingStore.setState((s) => {
    const n = (s.shownByTabId[tabId] ?? 0) + by;
    const shownByTabId = { ...s.shownByTabId };
    if (n > 0) shownByTabId[tabId] = n;
    else delete shownByTabId[tabId];
    return { shownByTabId };
  });
}

/** Notes a send of the tab under its request id; the function it gives ends it (once). */
export function beginSend(tabId: string, requestId: string): () => void {
  const ids = live.get(tabId) ?? new Set<string>();
  ids.add(requestId);
  live.set(tabId, ids);
  let shown = false;
  const timer = setTimeout(() => {
    shown = true;
    countShown(tabId, 1);
  }, SHOW_SENDING_AFTER_MS);
  let ended = false;
  return () => {
    if (ended) return;
    ended = true;
    clearTimeout(timer);
    ids.delete(requestId);
    if (ids.size === 0 && live.get(tabId) === ids) live.delete(tabId);
    if (shown) countShown(tabId, -1);
  };
}

/** The request ids of the tab's sends under way, shown or not yet. */
export const sendsOfTab = (tabId: string): string[] => [...(live.get(tabId) ?? [])];

export const useTabSending = (tabId: string | undefined) => useSendingStore((s) => !!tabId && (s.shownByTabId[tabId] ?? 0) > 0);
