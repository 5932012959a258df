import { invoke } from '@/platform/invoke';
import { settingsService } from '@/services/settingsService';
import { readText, removeKey, writeText } from '@/stores/persisted';
import { LEGACY_TABS_KEY, tabsKeyFor } from '@/stores/requestTabs/useRequestTabsStore';
import { accountSuffix } from '@/stores/persisted';
import { useAccountState } from './accountState';

// The steps that run before the first drawing: account-id moves in the local
// data, and the restore of the tabs state from the settings table.

/** Writes the source key's text under the target key unless the target already holds one. */
export function moveLocalStorageKey(from: string, to: string): void {
  if (readText(to) !== null) return;
  const text = readText(from);
  if (text === null) return;
  writeText(to, text);
  removeKey(from);
}

export async function migrateAccountIds(): Promise<void> {
  const accounts = useAccountState.getState();
  for (const move of [...accounts.pendingAccountIdMigrations]) {
    try {
      await invoke('reassign_account_data', { from: move.from, to: move.to });
      moveLocalStorageKey('brevane-request-tabs_' + move.from, 'brevane-request-tabs_' + move.to);
      moveLocalStorageKey('brevane-ui_' + move.from, 'brevane-ui_' + move.to);
      useAccountState.getState().removePendingMigration(move);
    } catch (err) {
      console.warn(`migrateAccountIds: failed to reassign ${move.from} -> ${move.to}`, err);
    }
  }
  try {
    const removed = await invoke<unknown[]>('dedupe_workspaces', {});
    if (Array.isArray(removed) && removed.length > 0)
      console.info(`migrateAccountIds: removed ${removed.length} duplicate empty workspace(s)`, removed);
  } catch (err) {
    console.warn('migrateAccountIds: workspace dedupe failed', err);
  }
}

export async function restoreRequestTabsFromSettings(accountId: string | null): Promise<void> {
  const key = tabsKeyFor(accountId);
  let text = await settingsService.getSetting(key);
  if (!text) {
    const legacy = await settingsService.getSetting(LEGACY_TABS_KEY);
    if (legacy) {
      text = legacy;
      await settingsService.setSetting(key, legacy).catch(() => {});
    }
  }
  if (text) writeText(key, text);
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
