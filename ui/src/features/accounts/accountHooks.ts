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

export const accountHooks: AccountHooks = {
  loadAccountProfile: async () => {},
  refreshServerInfo: async () => {},
  signOutAccount: async () => {},
  notify: (severity, message) => console.warn(`[${severity}] ${message}`),
  pushRefreshedToken: () => {},
};

export function setAccountHooks(next: Partial<AccountHooks>): void {
  Object.assign(accountHooks, next);
}
