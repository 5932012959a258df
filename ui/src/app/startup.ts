import { settingsService } from '@/services/settingsService';
import { readText, writeText } from '@/stores/persisted';
import { LEGACY_TABS_KEY, tabsKeyFor } from '@/stores/requestTabs/useRequestTabsStore';
import { accountSuffix } from '@/stores/persisted';

// The restore of the tabs state from the settings table before the first drawing.

export async function restoreRequestTabsFromSettings(accountId: string | null): Promise<void> {
  const key = tabsKeyFor(accountId);
  // Both reads go out at once: the legacy key counts only when the account's is empty.
  const legacyRead = settingsService.getSetting(LEGACY_TABS_KEY);
  legacyRead.catch(() => {});
  let text = await settingsService.getSetting(key);
  if (!text) {
    const legacy = await legacyRead;
    if (legacy) {
      text = legacy;
      await settingsService.setSetting(key, legacy).catch(() => {});
    }
  }
  // Local storage is written at every change and the settings copy up to 2 s later: a copy of
  // its own is newer than the table's (a reload right after opening a tab), so only a missing
  // one (a reset of the webview's storage) is taken from the table.
  if (text && readText(key) === null) writeText(key, text);
}

/** Resolves when the promise settles or after `ms`, whichever comes first; never rejects. */
export function raceTimeout(p: Promise<unknown>, ms: number): Promise<void> {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, ms);
    p.then(
      () => {
        clearTimeout(timer);
        resolve();
      },
      () => {
        clearTimeout(timer);
        resolve();
      },
    );
  });
}

export { accountSuffix };
