import { keptPageStorage } from '@/platform/pageStorage';
import { settingsService } from '@/services/settingsService';
import { readText } from '@/stores/persisted';
import { useRequestTabsStore } from '@/stores/requestTabs/useRequestTabsStore';

// The tabs state also lives in the settings table, so open tabs survive a
// reset of the webview's storage: 2 s after the last change, the stored text
// is copied there. A failed write is ignored; the next change tries again.
// Where the program keeps the page's whole storage (the browser shell, see
// platform/pageStorage) the tabs reach the database with it, and only so.

export const MIRROR_DELAY_MS = 2000;
let started = false;
let timer: ReturnType<typeof setTimeout> | null = null;

export function startTabsSettingsMirror(): () => void {
  if (started || keptPageStorage()) return () => {};
  started = true;
  const unsubscribe = useRequestTabsStore.subscribe(() => {
    if (timer) clearTimeout(timer);
    timer = setTimeout(() => {
      timer = null;
      const key = useRequestTabsStore.getState().storageKey;
      const text = readText(key);
      if (text !== null) void settingsService.setSetting(key, text).catch(() => {});
    }, MIRROR_DELAY_MS);
  });
  return () => {
    unsubscribe();
    if (timer) clearTimeout(timer);
    started = false;
  };
}

/** Writes the tabs state to the page's storage and on to the database at once (window close, update install). */
export async function flushTabsEverywhere(): Promise<void> {
  if (timer) {
    clearTimeout(timer);
    timer = null;
  }
  const store = useRequestTabsStore.getState();
  const text = store.flushRequestTabsToStorage();
  const kept = keptPageStorage();
  if (kept) await kept.flush();
  else await settingsService.setSetting(store.storageKey, text);
}
