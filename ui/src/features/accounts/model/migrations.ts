import type { AccountIdMove, AppAccount, AppAuthState } from './types';
import { canonicalAccountId, randomAccountId } from './ids';

type Loose = Record<string, unknown>;

function isObject(v: unknown): v is Loose {
  return v !== null && typeof v === 'object' && !Array.isArray(v);
}

/**
 * Brings a saved record of an older version to the current form. Tokens that
 * an old record still carries are kept on the accounts; the caller moves them
 * to the credential store.
 */
export function migrateSavedAuth(saved: unknown, version: number, defaultServer: string): AppAuthState {
  const state: Loose = isObject(saved) ? { ...saved } : {};

  if (version < 1 && isObject(state.user) && !Array.isArray(state.accounts)) {
    const user = state.user;
    const id = typeof user.id === 'string' && user.id ? user.id : randomAccountId();
    state.accounts = [{ ...user, id }];
    state.activeAccountId = id;
  }
  delete state.user;

  let accounts: AppAccount[] = Array.isArray(state.accounts)
    ? (state.accounts.filter(isObject) as unknown as AppAccount[]).map((a) => ({ ...a }))
    : [];

  if (version < 2) {
    accounts = accounts.map((a) => (a.serverBaseUrl ? a : { ...a, serverBaseUrl: defaultServer }));
  }

  let activeAccountId = typeof state.activeAccountId === 'string' ? state.activeAccountId : null;
  const pending: AccountIdMove[] = Array.isArray(state.pendingAccountIdMigrations)
    ? (state.pendingAccountIdMigrations as AccountIdMove[]).filter(
        (m) => isObject(m) && typeof m.from === 'string' && typeof m.to === 'string',
      )
    : [];

  if (version < 4) {
    const keyed: AppAccount[] = [];
    const byKey = new Map<string, number>();
    const changed = new Map<string, string>();
    for (const account of accounts) {
      const key = canonicalAccountId(account.accessToken, account.serverBaseUrl) ?? account.id;
      if (account.id !== key) {
        pending.push({ from: account.id, to: key });
        changed.set(account.id, key);
      }
      const at = byKey.get(key);
      if (at === undefined) {
        byKey.set(key, keyed.length);
        keyed.push({ ...account, id: key });
      } else if ((account.expiresAt ?? 0) > (keyed[at].expiresAt ?? 0)) {
        keyed[at] = { ...account, id: key };
      }
    }
    accounts = keyed;
    if (activeAccountId !== null && changed.has(activeAccountId)) activeAccountId = changed.get(activeAccountId)!;
  }

  return { accounts, activeAccountId, pendingAccountIdMigrations: pending };
}
