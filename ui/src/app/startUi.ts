import { createElement } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { frontendReady } from '@/platform/appShell';
import { settingsService } from '@/services/settingsService';
import { bindRequestTabsToAccount } from '@/stores/requestTabs/useRequestTabsStore';
import { bindUiStoreToAccount } from '@/stores/useUiStore';
import { AppErrorBoundary, AppRoot } from './AppRoot';
import { initAccounts, useAppAuthStore } from '@/features/accounts';
import { raceTimeout, restoreRequestTabsFromSettings } from './startup';
import { registerWorkbenchKinds } from './registerKinds';
import { startupChainSettled, stopStartupChain } from './startupChain';

let started = false;
export const RESTORE_TIMEOUT_MS = 2000;

/**
 * The page's start: the accounts (with their id moves), the tabs restore (at most 2 s), the
 * stores bound to the active account, the first drawing, and
 * `frontend_ready` as soon as the drawing is requested (the native start-up
 * watchdog waits for it). Runs once per page load.
 */
let drawn: Root | null = null;

/**
 * For tests: takes the drawn page down, so none of its work runs after the test's document is
 * gone; the start-up steps not yet begun never run.
 */
export function stopUi(): void {
  drawn?.unmount();
  drawn = null;
  stopStartupChain();
}

/** For tests: ends once the start-up step in flight has ended, so none of its loading outlives the test. */
export const startUiSettled = startupChainSettled;

/**
 * The active account of the accounts' saved record, read as the accounts' start will read it, or
 * undefined when that start may change it: a record of an older version (its migration may give
 * the account a new id) or with id moves still pending (the move must come before the restore,
 * which would otherwise take the moved tabs for missing).
 */
function savedActiveAccount(): string | null | undefined {
  try {
    const { name, version, storage } = useAppAuthStore.persist.getOptions();
    const record = name ? storage?.getItem(name) : null;
    if (record === null || record === undefined) return null;
    if ('then' in record) return undefined;
    const state = record.state as { activeAccountId?: unknown; pendingAccountIdMigrations?: unknown } | undefined;
    if (record.version !== version || !state) return undefined;
    if (Array.isArray(state.pendingAccountIdMigrations) && state.pendingAccountIdMigrations.length > 0) return undefined;
    return typeof state.activeAccountId === 'string' ? state.activeAccountId : null;
  } catch {
    return undefined;
  }
}

export async function startUi(rootElement: HTMLElement | null = document.getElementById('root')): Promise<void> {
  if (started) return;
  started = true;
  if (!rootElement) throw new Error('The page has no element with the id "root"');
  registerWorkbenchKinds();
  const desktop = settingsService.isDesktopShell();
  // The tabs' restore goes out with the accounts' start rather than after it, for the account
  // the saved record names active (see savedActiveAccount); the start may still end on another
  // one, whose tabs are then restored after it, as before.
  const saved = savedActiveAccount();
  const early = saved === undefined ? null : { accountId: saved, restored: restoreRequestTabsFromSettings(saved) };
  early?.restored.catch(() => {});
  try {
    await initAccounts();
  } catch (err) {
    // Drawn all the same: the sign-in screen then asks for an account.
    console.error('Accounts failed to load:', err);
  }
  const accountId = useAppAuthStore.getState().activeAccountId;
  const restored = early?.accountId === accountId ? early.restored : restoreRequestTabsFromSettings(accountId);
  await raceTimeout(restored, RESTORE_TIMEOUT_MS);
  bindRequestTabsToAccount(accountId);
  bindUiStoreToAccount(accountId);
  drawn = createRoot(rootElement);
  drawn.render(createElement(AppErrorBoundary, null, createElement(AppRoot)));
  if (desktop) void frontendReady().catch(() => {});
}
