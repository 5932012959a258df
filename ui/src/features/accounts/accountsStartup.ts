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
      try {
        const endpoints = await accountsApi.getServiceEndpoints();
        setServiceEndpoints({ server: endpoints.server_url, identityApi: endpoints.identity_url });
      } catch {
        /* outside the program: the built-in addresses stay */
      }
      await useAppAuthStore.persist.rehydrate();
      await restoreAccountTokens();
      startTokenVaultSync();
      await runPendingAccountIdMoves();
    })();
  }
  return started;
}
