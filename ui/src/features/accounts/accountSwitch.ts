// Keeps the page's account-scoped state in step with the active account, and
// signs one account out (its local data leaves the device with it).
import { settingsService } from '@/services/settingsService';
import { bindRequestTabsToAccount, tabsKeyFor } from '@/stores/requestTabs/useRequestTabsStore';
import { bindUiStoreToAccount } from '@/stores/useUiStore';
import { useConsoleLogStore } from '@/stores/useConsoleLogStore';
import { removeKey } from '@/stores/persisted';
import { workbenchHooks } from '@/stores/workbenchHooks';
import { accountsApi } from './api';
import { checkLocalDataClaim } from './localDataClaim';
import { REQUEST_TABS_PREFIX, UI_LAYOUT_PREFIX } from './model/constants';
import { setMergedAccountSwitch, useAppAuthStore } from './useAppAuthStore';

/** Work other areas add to a switch: leaving the previous account, emptying their stores, loading the new account's data. */
export interface AccountSwitchParticipant {
  /** Ends what the area runs for the account being left (null: signed out); awaited before any store is emptied. */
  leave?(accountId: string | null): Promise<void>;
  /** Empties the area's account-scoped state; synchronous. */
  reset?(): void;
  /** Loads the new account's data; `isCurrent` turns false once a newer switch began. */
  load?(accountId: string | null, isCurrent: () => boolean, options: { createDefault: boolean }): Promise<void>;
}

const participants: AccountSwitchParticipant[] = [];

export function addAccountSwitchParticipant(p: AccountSwitchParticipant): () => void {
  participants.push(p);
  return () => {
    const at = participants.indexOf(p);
    if (at >= 0) participants.splice(at, 1);
  };
}

/** Work done before an account's local data is deleted at sign-out (what it takes along to come back to). */
export type SignOutStep = (accountId: string) => Promise<void>;
const signOutSteps: SignOutStep[] = [];
export function addSignOutStep(step: SignOutStep): void {
  signOutSteps.push(step);
}

/** Whether an area brings the account's workspaces back itself, so no default workspace is made for it. */
export type DefaultWorkspaceHold = (accountId: string) => Promise<boolean>;
const holds: DefaultWorkspaceHold[] = [];
export function addDefaultWorkspaceHold(hold: DefaultWorkspaceHold): void {
  holds.push(hold);
}
async function defaultHeld(accountId: string | null): Promise<boolean> {
  if (!accountId) return false;
  for (const hold of holds) if (await hold(accountId).catch(() => false)) return true;
  return false;
}

let generation = 0;
let previous: string | null | undefined;

/** The account active when start-up finished; the first switch leaves it. */
export function noteInitialAccount(accountId: string | null): void {
  if (previous === undefined) previous = accountId;
}

/** Saves what is pending before the page's state changes hands; never fails. */
export async function prepareAccountSwitch(): Promise<void> {
  await workbenchHooks.flushAutosaves().catch(() => {});
}

export function resetAccountStores(): void {
  for (const p of participants) p.reset?.();
  // Script output may carry the previous account's tokens and answers.
  useConsoleLogStore.getState().clear();
}

/** Leaves the previous account's state and loads `target`'s; a newer switch supersedes this one. */
export async function switchToAccount(target: string | null): Promise<void> {
  const mine = ++generation;
  const current = () => mine === generation;
  const left = previous ?? null;
  previous = target;
  await prepareAccountSwitch();
  if (!current()) return;
  try {
    await accountsApi.dbCloseAll(left ?? '');
  } catch (err) {
    console.warn('Failed to close database sessions on account switch:', err);
  }
  for (const p of participants) await p.leave?.(left).catch((err: unknown) => console.warn('An account switch step failed:', err));
  if (!current()) return;
  resetAccountStores();
  const saved = await settingsService.getSetting(tabsKeyFor(target)).catch(() => null);
  if (!current()) return;
  if (saved && window.localStorage.getItem(tabsKeyFor(target)) === null) window.localStorage.setItem(tabsKeyFor(target), saved);
  bindRequestTabsToAccount(target);
  bindUiStoreToAccount(target);
  // Leaving the signed-out state for an account is when local-only workspaces may be claimed.
  let claiming = false;
  if (left === null && target !== null) claiming = (await checkLocalDataClaim()).dialogShowing;
  const held = await defaultHeld(target);
  if (!current()) return;
  for (const p of participants) {
    if (!current()) return;
    await p.load?.(target, current, { createDefault: !claiming && !held });
  }
}

/** Removes one account and its local data from this device. */
export async function signOutAccount(accountId: string): Promise<void> {
  if (useAppAuthStore.getState().activeAccountId === accountId) await prepareAccountSwitch();
  for (const step of signOutSteps) {
    try {
      await step(accountId);
    } catch (err) {
      console.warn('A sign-out step failed:', err);
    }
  }
  try {
    await accountsApi.deleteAccountData(accountId);
  } catch (err) {
    console.warn('Failed to delete local account data:', err);
  }
  // The account's tab state lives in local storage and in the settings table: both go.
  for (const key of [REQUEST_TABS_PREFIX + accountId, UI_LAYOUT_PREFIX + accountId]) {
    try {
      removeKey(key);
    } catch {
      /* storage unavailable */
    }
    await settingsService.removeSetting(key).catch(() => {});
  }
  useAppAuthStore.getState().logoutAccount(accountId);
}

let following: (() => void) | null = null;

/** From now on every change of the active account runs one switch. */
export function followActiveAccount(): () => void {
  following?.();
  setMergedAccountSwitch(switchToAccount);
  following = useAppAuthStore.subscribe((next, prev) => {
    if (next.activeAccountId === prev.activeAccountId) return;
    void switchToAccount(next.activeAccountId);
  });
  return () => {
    following?.();
    following = null;
  };
}
