import { create } from 'zustand';
import { persist, type PersistStorage, type StorageValue } from 'zustand/middleware';
import { accountsApi } from './api';
import { accountHooks } from './accountHooks';
import { buildAuthUrl } from './model/authUrl';
import { CLIENT_PROTOCOL, STORAGE_KEY, STORAGE_VERSION, defaultServerAddress } from './model/constants';
import { canonicalAccountId, randomAccountId, randomNonce } from './model/ids';
import { migrateSavedAuth } from './model/migrations';
import { mergeProfile } from './model/profileMerge';
import { applyTokenAnswer, isRefusedRefresh } from './model/refreshRules';
import { tokenExpiry } from './model/tokenClaims';
import type { AccountProfile, AppAccount, AppAuthState, CompanyAuth } from './model/types';
import { hasProfile, isCompanyAccount } from './model/types';
import { getUserAgent } from './userAgent';

export interface CompanyTokens {
  accessToken: string;
  refreshToken?: string;
  expiresIn?: number;
}

export interface AppAuthStore extends AppAuthState {
  getAuthUrl(): Promise<string>;
  addAccountFromToken(accessToken: string, refreshToken?: string): string;
  addAccountFromDeepLink(accessToken: string, refreshToken?: string): string;
  addCompanyAccount(serverBaseUrl: string, tokens: CompanyTokens, companyAuth: CompanyAuth): string;
  refreshActiveToken(): Promise<void>;
  /** The account's session is no longer accepted: it must sign in again. */
  expireSession(accountId: string): void;
  updateAccountProfile(accountId: string, profile: AccountProfile): void;
  setActiveAccount(accountId: string | null): void;
  logoutAccount(accountId: string): void;
  setAccountServerBaseUrl(accountId: string, address: string): void;
  completeAccountIdMigration(from: string): void;
}

export const COMPANY_REFRESH_LIMIT_MS = 30_000;

// Memory only: lost when the program ends.
const memory: { nonce: string | null; pendingServer: string | null } = { nonce: null, pendingServer: null };

export function pendingSignInNonce(): string | null {
  return memory.nonce;
}
export function clearPendingSignInNonce(): void {
  memory.nonce = null;
}
export function setPendingServerBaseUrl(address: string): void {
  const t = address.trim();
  memory.pendingServer = t ? t : null;
}

const refreshing = new Map<string, Promise<void>>();

const emptyState: AppAuthState = { accounts: [], activeAccountId: null, pendingAccountIdMigrations: [] };

type Saved = Omit<AppAuthState, 'accounts'> & { accounts: Omit<AppAccount, 'accessToken' | 'refreshToken'>[] };

/** Local storage that treats an unreadable record as none; the store then overwrites it. */
const savedRecordStorage: PersistStorage<Saved> = {
  getItem: (name) => {
    try {
      const text = window.localStorage.getItem(name);
      if (text === null) return null;
      const parsed = JSON.parse(text) as StorageValue<Saved>;
      return parsed !== null && typeof parsed === 'object' ? parsed : null;
    } catch {
      return null;
    }
  },
  setItem: (name, value) => {
    try {
      window.localStorage.setItem(name, JSON.stringify(value));
    } catch {
      /* storage full or unavailable: the next change tries again */
    }
  },
  removeItem: (name) => {
    try {
      window.localStorage.removeItem(name);
    } catch {
      /* nothing to remove */
    }
  },
};

function withoutTokens(a: AppAccount): Omit<AppAccount, 'accessToken' | 'refreshToken'> {
  const { accessToken: _a, refreshToken: _r, ...rest } = a;
  void _a;
  void _r;
  return rest;
}

function findIndex(accounts: AppAccount[], id: string, accessToken: string): number {
  return accounts.findIndex((a) => a.id === id || a.accessToken === accessToken);
}

export const useAppAuthStore = create<AppAuthStore>()(
  persist(
    (set, get) => {
      /** One refresh of the account active in `start`; the store's `refreshActiveToken` runs one at a time. */
      const refreshOnce = async (start: AppAuthState): Promise<void> => {
        const account = start.accounts.find((a) => a.id === start.activeAccountId);
        if (!account || !account.refreshToken) throw new Error('No refresh token');
        const id = account.id;
        let answer: unknown;
        if (account.companyAuth) {
          // A server that never answers must not hold every caller waiting on this refresh.
          const response = await accountsApi
            .httpRequest({
              method: 'POST',
              url: account.companyAuth.refreshUrl,
              headers: {
                'Content-Type': 'application/json',
                'User-Agent': await getUserAgent(),
                'X-Brevane-Protocol': CLIENT_PROTOCOL,
              },
              body: JSON.stringify({ refresh_token: account.refreshToken }),
              options: { verifySsl: true, followRedirects: false, timeoutMs: COMPANY_REFRESH_LIMIT_MS },
            })
            .catch((err: unknown) => {
              const why = err instanceof Error ? err.message : String(err);
              if (/timed out/i.test(why)) throw new Error(`Company token refresh timed out after ${COMPANY_REFRESH_LIMIT_MS / 1000} seconds`);
              throw err instanceof Error ? err : new Error(why);
            });
          if (response.status === 401) {
            accountHooks.signOutAccount(id).catch((err: unknown) => {
              console.warn('Failed to purge local data on forced logout:', err);
            });
            const who =
              account.companyAuth.instanceName || account.companyAuth.providerName || 'Your company account';
            accountHooks.notify('warning', `${who} was signed out; its local data was removed.`);
            throw new Error('Company account session ended');
          }
          if (response.status < 200 || response.status > 299) {
            throw new Error(`Company token refresh failed with status ${response.status}`);
          }
          answer = JSON.parse(response.body);
        } else {
          try {
            answer = await accountsApi.refreshAppToken(account.refreshToken, id);
          } catch (err) {
            console.warn('refreshActiveToken: refresh_app_token failed', err);
            const text = typeof err === 'string' ? err : err instanceof Error ? err.message : String(err);
            if (isRefusedRefresh(text)) get().expireSession(id);
            throw err instanceof Error ? err : new Error(text);
          }
        }
        const current = get().accounts;
        const at = current.findIndex((a) => a.id === id);
        if (at < 0) return;
        const updated = applyTokenAnswer(current[at], answer, Date.now());
        // A session that ended while this refresh was under way (the server
        // refused its token meanwhile) stays ended: the refreshed token would
        // put the workbench back over the sign-in screen until the server
        // refused that one too, and a click on "Sign in" then would be lost.
        if (!account.needsReauth && current[at].needsReauth) updated.needsReauth = true;
        set({ accounts: current.map((a, i) => (i === at ? updated : a)) });
        if (!hasProfile(account) && !isCompanyAccount(account)) void accountHooks.loadAccountProfile(id);
        accountHooks.pushRefreshedToken(updated);
      };
      return {
        ...emptyState,

        async getAuthUrl() {
          const config = await accountsApi.getAppAuthConfig();
          const nonce = randomNonce();
          memory.nonce = nonce;
          return buildAuthUrl(config, nonce);
        },

        addAccountFromToken(accessToken, refreshToken) {
          const server = memory.pendingServer ?? defaultServerAddress();
          memory.pendingServer = null;
          const id = canonicalAccountId(accessToken, server) ?? randomAccountId();
          const { accounts } = get();
          const at = findIndex(accounts, id, accessToken);
          if (at >= 0) {
            const old = accounts[at];
            const updated: AppAccount = {
              ...old,
              accessToken,
              refreshToken: refreshToken ?? old.refreshToken,
              expiresAt: tokenExpiry(accessToken) ?? old.expiresAt,
              serverBaseUrl: old.serverBaseUrl || server,
              needsReauth: false,
            };
            set({ accounts: accounts.map((a, i) => (i === at ? updated : a)), activeAccountId: old.id });
            if (!hasProfile(old)) void accountHooks.loadAccountProfile(old.id);
            return old.id;
          }
          const account: AppAccount = {
            id,
            accessToken,
            refreshToken,
            expiresAt: tokenExpiry(accessToken),
            serverBaseUrl: server,
          };
          set({ accounts: [...accounts, account], activeAccountId: id });
          void accountHooks.loadAccountProfile(id);
          void accountHooks.refreshServerInfo(id);
          return id;
        },

        addAccountFromDeepLink(accessToken, refreshToken) {
          return get().addAccountFromToken(accessToken, refreshToken);
        },

        addCompanyAccount(serverBaseUrl, tokens, companyAuth) {
          const { accessToken, refreshToken, expiresIn } = tokens;
          const id = canonicalAccountId(accessToken, serverBaseUrl) ?? randomAccountId();
          const expiry = expiresIn ? Date.now() + expiresIn * 1000 : tokenExpiry(accessToken);
          const { accounts } = get();
          const at = findIndex(accounts, id, accessToken);
          if (at >= 0) {
            const old = accounts[at];
            const updated: AppAccount = {
              ...old,
              accessToken,
              refreshToken: refreshToken ?? old.refreshToken,
              expiresAt: expiry ?? old.expiresAt,
              serverBaseUrl,
              companyAuth,
              needsReauth: false,
            };
            set({ accounts: accounts.map((a, i) => (i === at ? updated : a)), activeAccountId: old.id });
            return old.id;
          }
          const account: AppAccount = { id, accessToken, refreshToken, expiresAt: expiry, serverBaseUrl, companyAuth };
          set({ accounts: [...accounts, account], activeAccountId: id });
          void accountHooks.refreshServerInfo(id);
          return id;
        },

        refreshActiveToken() {
          // Refresh tokens work once: two refreshes of one account at the same
          // time would spend the token twice and the second would end the session.
          const start = get();
          const id = start.activeAccountId;
          const running = id ? refreshing.get(id) : undefined;
          if (running) return running;
          const run = refreshOnce(start).finally(() => {
            if (id && refreshing.get(id) === run) refreshing.delete(id);
          });
          if (id) refreshing.set(id, run);
          return run;
        },

        expireSession(accountId) {
          const account = get().accounts.find((a) => a.id === accountId);
          if (!account || account.needsReauth) return;
          set({ accounts: get().accounts.map((a) => (a.id === accountId ? { ...a, needsReauth: true } : a)) });
          accountHooks.notify('warning', 'Your session expired — please sign in again.');
        },

        updateAccountProfile(accountId, profile) {
          const result = mergeProfile(get(), accountId, profile, Date.now(), defaultServerAddress());
          if (!result) return;
          set({ accounts: result.accounts, activeAccountId: result.activeAccountId });
          if (result.merged) {
            const { removedId, survivorId } = result.merged;
            accountsApi
              .reassignAccountData(removedId, survivorId)
              .then((r) => {
                const failed = r?.vaultsFailed?.length ?? 0;
                if (failed > 0) {
                  accountHooks.notify(
                    'warning',
                    `${failed} vault(s) could not be merged into the surviving account and were left untouched.`,
                  );
                }
                if (get().activeAccountId === survivorId) return mergedSwitch(survivorId);
                return undefined;
              })
              .catch(() => {});
          }
        },

        setActiveAccount(accountId) {
          set({ activeAccountId: accountId });
          if (accountId !== null) {
            const account = get().accounts.find((a) => a.id === accountId);
            if (account && !hasProfile(account)) void accountHooks.loadAccountProfile(accountId);
          }
        },

        logoutAccount(accountId) {
          const { accounts, activeAccountId } = get();
          const rest = accounts.filter((a) => a.id !== accountId);
          const nextActive = activeAccountId === accountId ? (rest[0]?.id ?? null) : activeAccountId;
          set({ accounts: rest, activeAccountId: nextActive });
        },

        setAccountServerBaseUrl(accountId, address) {
          const value = address.trim() || defaultServerAddress();
          set({ accounts: get().accounts.map((a) => (a.id === accountId ? { ...a, serverBaseUrl: value } : a)) });
        },

        completeAccountIdMigration(from) {
          set({ pendingAccountIdMigrations: get().pendingAccountIdMigrations.filter((m) => m.from !== from) });
        },
      };
    },
    {
      name: STORAGE_KEY,
      version: STORAGE_VERSION,
      storage: savedRecordStorage,
      skipHydration: true,
      partialize: (s): Saved => ({
        accounts: s.accounts.map(withoutTokens),
        activeAccountId: s.activeAccountId,
        pendingAccountIdMigrations: s.pendingAccountIdMigrations,
      }),
      migrate: (saved, version) =>
        migrateSavedAuth(saved, version, defaultServerAddress()) as unknown as AppAuthStore,
      merge: (saved, current) => {
        const s = (saved ?? {}) as Partial<AppAuthState>;
        return {
          ...current,
          accounts: Array.isArray(s.accounts) ? (s.accounts as AppAccount[]).map((a) => ({ ...a, accessToken: a.accessToken ?? '' })) : [],
          activeAccountId: typeof s.activeAccountId === 'string' ? s.activeAccountId : null,
          pendingAccountIdMigrations: Array.isArray(s.pendingAccountIdMigrations) ? s.pendingAccountIdMigrations : [],
        };
      },
    },
  ),
);

// The switch after a merge is started by the account switch module, which
// registers itself here to keep the store free of its imports.
let mergedSwitch: (accountId: string) => Promise<void> = async () => {};
export function setMergedAccountSwitch(fn: (accountId: string) => Promise<void>): void {
  mergedSwitch = fn;
}

export function useActiveAccount(): AppAccount | null {
  return useAppAuthStore((s) => s.accounts.find((a) => a.id === s.activeAccountId) ?? null);
}

export function useHasAccounts(): boolean {
  return useAppAuthStore((s) => s.accounts.length > 0);
}

export function activeAccount(): AppAccount | null {
  const s = useAppAuthStore.getState();
  return s.accounts.find((a) => a.id === s.activeAccountId) ?? null;
}
