import { configureSendSteps } from '@/services/send/steps';
import { useNotificationStore } from '@/stores/useNotificationStore';
import { setAccountHooks } from './accountHooks';
import { signOutAccount } from './accountSwitch';
import { accountsApi } from './api';
import { loadAccountProfile } from './profileService';
import { setCompanyLinkTargets } from './deepLinks';
import {
  acceptPendingInvite,
  finishOidcLogin,
  handleInviteLink,
  pendingOidcNonce,
  serverInfoService,
} from './companySignIn';
import { REQUEST_TABS_PREFIX, UI_LAYOUT_PREFIX, setServiceEndpoints } from './model/constants';
import { refreshForTeamServerUrl } from './teamServerClient';
import { restoreAccountTokens, startTokenVaultSync } from './tokenVault';
import { useAppAuthStore } from './useAppAuthStore';

function moveLocalItem(from: string, to: string): void {
  try {
    const value = window.localStorage.getItem(from);
    if (value === null || window.localStorage.getItem(to) !== null) return;
    window.localStorage.setItem(to, value);
    window.localStorage.removeItem(from);
  } catch {
    /* storage unavailable: nothing to move */
  }
}

/**
 * Moves the local data of every account whose id changed (a failed move stays
 * for the next start), then merges the duplicate empty workspaces that moves
 * and earlier versions left, whether or not anything moved this time.
 */
export async function runPendingAccountIdMoves(): Promise<void> {
  const moves = [...useAppAuthStore.getState().pendingAccountIdMigrations];
  for (const { from, to } of moves) {
    try {
      await accountsApi.reassignAccountData(from, to);
      moveLocalItem(REQUEST_TABS_PREFIX + from, REQUEST_TABS_PREFIX + to);
      moveLocalItem(UI_LAYOUT_PREFIX + from, UI_LAYOUT_PREFIX + to);
      useAppAuthStore.getState().completeAccountIdMigration(from);
    } catch (err) {
      console.warn(`migrateAccountIds: failed to reassign ${from} -> ${to}`, err);
    }
  }
  try {
    const removed = await accountsApi.dedupeWorkspaces();
    if (Array.isArray(removed) && removed.length > 0) console.info(`migrateAccountIds: removed ${removed.length} duplicate empty workspace(s)`, removed);
  } catch (err) {
    console.warn('migrateAccountIds: workspace dedupe failed', err);
  }
}

let started: Promise<void> | null = null;

/** Whether the saved record needs no migration: none saved, or one of this version. */
function savedRecordIsCurrent(): boolean {
  try {
    const { name, version, storage } = useAppAuthStore.persist.getOptions();
    const record = name ? storage?.getItem(name) : null;
    if (record === null || record === undefined) return true;
    return !('then' in record) && record.version === version;
  } catch {
    return false;
  }
}

/**
 * Everything the accounts need before the first drawing: the service
 * addresses, the saved accounts with their tokens, and the pending id moves.
 */
export function initAccounts(): Promise<void> {
  if (!started) {
    started = (async () => {
      setAccountHooks({
        loadAccountProfile,
        refreshServerInfo: serverInfoService.refresh,
        signOutAccount,
        notify: (severity, message) => useNotificationStore.getState().showNotification(message, severity),
      });
      // A request of the user's that the team server refused with 401 means
      // the account's token may be stale: it is refreshed for the next call.
      configureSendSteps({ refreshAppTokenFor: refreshForTeamServerUrl });
      setCompanyLinkTargets({
        pendingOidcNonce,
        finishOidcLogin: async (key) => {
          await finishOidcLogin(key);
        },
        handleInviteLink,
        acceptPendingInvite,
      });
      const endpoints = accountsApi
        .getServiceEndpoints()
        .then((e) => setServiceEndpoints({ server: e.server_url, identityApi: e.identity_url }))
        .catch(() => {
          /* outside the program: the built-in addresses stay */
        });
      // Only a migration of an older record reads the service addresses; a current record is
      // read, and its tokens asked for, while the addresses are on their way.
      if (!savedRecordIsCurrent()) await endpoints;
      await useAppAuthStore.persist.rehydrate();
      // Without id moves the workspace dedupe depends on nothing the tokens' restore does; after
      // a move it must see the moved data, so it waits for the moves as before.
      const moves = useAppAuthStore.getState().pendingAccountIdMigrations.length > 0;
      const tokens = restoreAccountTokens().then(startTokenVaultSync);
      if (moves) await tokens;
      await Promise.all([tokens, runPendingAccountIdMoves(), endpoints]);
    })();
  }
  return started;
}
