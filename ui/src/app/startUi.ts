import { createElement } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { invoke } from '@/platform/invoke';
import { settingsService } from '@/services/settingsService';
import { bindRequestTabsToAccount } from '@/stores/requestTabs/useRequestTabsStore';
import { bindUiStoreToAccount } from '@/stores/useUiStore';
import { AppErrorBoundary, AppRoot } from './AppRoot';
import { initAccounts, useAppAuthStore } from '@/features/accounts';
import { raceTimeout, restoreRequestTabsFromSettings } from './startup';
import { registerWorkbenchKinds } from './registerKinds';

let started = false;
export const RESTORE_TIMEOUT_MS = 2000;

/**
 * The page's start: the accounts (with their id moves), the tabs restore (at most 2 s), the
 * stores bound to the active account, the first drawing, and
 * `frontend_ready` as soon as the drawing is requested (the native start-up
 * watchdog waits for it). Runs once per page load.
 */
let drawn: Root | null = null;

/** For tests: takes the drawn page down, so none of its work runs after the test's document is gone. */
export function stopUi(): void {
  drawn?.unmount();
  drawn = null;
}

export async function startUi(rootElement: HTMLElement | null = document.getElementById('root')): Promise<void> {
  if (started) return;
  started = true;
  if (!rootElement) throw new Error('The page has no element with the id "root"');
  registerWorkbenchKinds();
  const desktop = settingsService.isDesktopShell();
  try {
    await initAccounts();
  } catch (err) {
    // Drawn all the same: the sign-in screen then asks for an account.
    console.error('Accounts failed to load:', err);
  }
  const accountId = useAppAuthStore.getState().activeAccountId;
  await raceTimeout(restoreRequestTabsFromSettings(accountId), RESTORE_TIMEOUT_MS);
  bindRequestTabsToAccount(accountId);
  bindUiStoreToAccount(accountId);
  drawn = createRoot(rootElement);
  drawn.render(createElement(AppErrorBoundary, null, createElement(AppRoot)));
  if (desktop) void invoke('frontend_ready').catch(() => {});
}
