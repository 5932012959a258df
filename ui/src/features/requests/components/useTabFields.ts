import { useCallback, useRef } from 'react';
import type { RequestTab } from '@/stores/requestTabs/model';
import { tabById, useRequestTabsStore, useTabSelector } from '@/stores/requestTabs/useRequestTabsStore';

// The panels of a request editor each read the few fields of the tab they
// show, so a key typed into one field draws again only the panel that shows
// it: the tab object itself changes on every edit, its other fields do not.

const none = {} as never;

/** The named fields of a tab, the same object while none of them changed. `keys` must be a constant. */
export function useTabFields<K extends keyof RequestTab>(tabId: string, keys: readonly K[]): Pick<RequestTab, K> {
  const last = useRef<Pick<RequestTab, K> | null>(null);
  const pick = useCallback(
    (tab: RequestTab | undefined) => {
      if (!tab) return none as Pick<RequestTab, K>;
      // A key typed into another field of the tab leaves these as they were: the last answer
      // stands, compared field by field, without a new object to compare.
      const prev = last.current;
      if (prev && keys.every((k) => Object.is(prev[k], tab[k]))) return prev;
      const out = {} as Pick<RequestTab, K>;
      for (const k of keys) out[k] = tab[k];
      last.current = out;
      return out;
    },
    [keys],
  );
  return useTabSelector(tabId, pick, Object.is, keys);
}

/**
 * One value worked out from a tab (a flag, a count), compared by value. `pick` reads only the tab:
 * it is worked out again only when its tab changed, so a change of another tab or a switch does
 * not work it out in every kept tab. `fields`, when given (a constant), are all `pick` reads: a
 * key typed into another field of the tab does not work it out either.
 */
export function useTabValue<T>(tabId: string, pick: (tab: RequestTab) => T, fallback: T, fields?: readonly (keyof RequestTab)[]): T {
  const select = useCallback((tab: RequestTab | undefined) => (tab ? pick(tab) : fallback), [pick, fallback]);
  return useTabSelector(tabId, select, Object.is, fields);
}

/** The tab as it is now, for an action that needs all of it when it runs. */
export const currentTab = (id: string): RequestTab | null => tabById(useRequestTabsStore.getState().tabs, id) ?? null;
