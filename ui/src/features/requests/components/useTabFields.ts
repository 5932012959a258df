import { useShallow } from 'zustand/react/shallow';
import type { RequestTab } from '@/stores/requestTabs/model';
import { useRequestTabsStore } from '@/stores/requestTabs/useRequestTabsStore';

// The panels of a request editor each read the few fields of the tab they
// show, so a key typed into one field draws again only the panel that shows
// it: the tab object itself changes on every edit, its other fields do not.

const none = {} as never;

/** The named fields of a tab, the same object while none of them changed. `keys` must be a constant. */
export function useTabFields<K extends keyof RequestTab>(tabId: string, keys: readonly K[]): Pick<RequestTab, K> {
  return useRequestTabsStore(
    useShallow((s) => {
      const tab = s.tabs.find((t) => t.id === tabId);
      if (!tab) return none;
      const out = {} as Pick<RequestTab, K>;
      for (const k of keys) out[k] = tab[k];
      return out;
    }),
  );
}

/** One value worked out from a tab (a flag, a count), compared by value. */
export function useTabValue<T>(tabId: string, pick: (tab: RequestTab) => T, fallback: T): T {
  return useRequestTabsStore((s) => {
    const tab = s.tabs.find((t) => t.id === tabId);
    return tab ? pick(tab) : fallback;
  });
}

/** The tab as it is now, for an action that needs all of it when it runs. */
export const currentTab = (id: string): RequestTab | null => useRequestTabsStore.getState().tabs.find((t) => t.id === id) ?? null;
