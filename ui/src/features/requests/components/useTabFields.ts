import { useRef } from 'react';
import type { RequestTab } from '@/stores/requestTabs/model';
import { tabById, useRequestTabsStore } from '@/stores/requestTabs/useRequestTabsStore';

// The panels of a request editor each read the few fields of the tab they
// show, so a key typed into one field draws again only the panel that shows
// it: the tab object itself changes on every edit, its other fields do not.

const none = {} as never;

/** The named fields of a tab, the same object while none of them changed. `keys` must be a constant. */
export function useTabFields<K extends keyof RequestTab>(tabId: string, keys: readonly K[]): Pick<RequestTab, K> {
  const last = useRef<{ tab: RequestTab | undefined; out: Pick<RequestTab, K> } | null>(null);
  return useRequestTabsStore((s) => {
    const tab = tabById(s.tabs, tabId);
    const prev = last.current;
    if (prev && prev.tab === tab) return prev.out;
    let out: Pick<RequestTab, K> = none;
    // A key typed into another field of the tab leaves these as they were: the last answer stands,
    // compared field by field, without a new object to compare.
    if (tab && prev && prev.out !== none && keys.every((k) => Object.is(prev.out[k], tab[k]))) out = prev.out;
    else if (tab) {
      out = {} as Pick<RequestTab, K>;
      for (const k of keys) out[k] = tab[k];
    }
    last.current = { tab, out };
    return out;
  });
}

/**
 * One value worked out from a tab (a flag, a count), compared by value. `pick` reads only the tab:
 * while its tab is the same object, the last answer stands, so a change of another tab or a switch
 * does not work it out again in every kept tab.
 */
export function useTabValue<T>(tabId: string, pick: (tab: RequestTab) => T, fallback: T): T {
  const last = useRef<{ tab: RequestTab; pick: (tab: RequestTab) => T; out: T } | null>(null);
  return useRequestTabsStore((s) => {
    const tab = tabById(s.tabs, tabId);
    if (!tab) return fallback;
    if (last.current && last.current.tab === tab && last.current.pick === pick) return last.current.out;
    const out = pick(tab);
    last.current = { tab, pick, out };
    return out;
  });
}

/** The tab as it is now, for an action that needs all of it when it runs. */
export const currentTab = (id: string): RequestTab | null => useRequestTabsStore.getState().tabs.find((t) => t.id === id) ?? null;
