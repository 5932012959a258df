// Work that the accounts store starts but that lives in other files (profile
// loads, server information, sign-out, notifications, live token pushes).
// The services fill these in when they load; tests replace them.
import type { AppAccount } from './model/types';

export type Severity = 'info' | 'success' | 'warning' | 'error';

export interface AccountHooks {
  loadAccountProfile(accountId: string): Promise<void>;
  refreshServerInfo(accountId: string): Promise<void>;
  signOutAccount(accountId: string): Promise<void>;
  notify(severity: Severity, message: string): void;
  /** Live tunnels and mock shares that carry the account's token. */
  pushRefreshedToken(account: AppAccount): void;
}

/** One kind of live connection that carries the account's token (tunnels, mock shares). */
export interface RefreshedTokenPush {
  /** Names the connections in the warning when a push cannot start. */
  label: string;
  push(accessToken: string): void;
}

const tokenPushes: RefreshedTokenPush[] = [];

/** Adds a kind of live connection that receives every refreshed access token. */
export function addRefreshedTokenPush(push: RefreshedTokenPush): void {
  tokenPushes.push(push);
}

export const accountHooks: AccountHooks = {
  loadAccountProfile: async () => {},
  refreshServerInfo: async () => {},
  signOutAccount: async () => {},
  notify: (severity, message) => console.warn(`[${severity}] ${message}`),
  pushRefreshedToken: (account) => {
    if (!account.accessToken) return;
    // Each kind on its own: one that fails does not keep the token from the others.
    for (const p of tokenPushes) {
      try {
        p.push(account.accessToken);
      } catch (err) {
        console.warn(`Failed to push refreshed token to ${p.label}:`, err);
      }
    }
  },
};

export function setAccountHooks(next: Partial<AccountHooks>): void {
  Object.assign(accountHooks, next);
}
