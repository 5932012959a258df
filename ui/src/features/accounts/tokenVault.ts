// Keeps every account's two tokens in the operating system's credential
// store, one entry per account id, in step with the accounts store.
import { getBridge } from '@/platform/bridge';
import { showNotification } from '@/stores/useNotificationStore';
import { accountsApi } from './api';
import { useAppAuthStore } from './useAppAuthStore';
import type { AppAccount } from './model/types';

let unsubscribe: (() => void) | null = null;

// A credential store that fails costs the user a sign-in: say so on screen,
// with the store's own reason, not only in the console. A page outside the
// program has no store at all, and nothing to say about it.
function tell(what: string, err: unknown): void {
  console.warn(`${what}:`, err);
  if (getBridge()) showNotification(`${what}: ${err instanceof Error ? err.message : String(err)}`, 'error');
}

async function readEntry(account: AppAccount, movedFrom: string[]): Promise<{ accessToken: string; refreshToken?: string } | null> {
  const own = await accountsApi.loadTokens(account.id);
  if (own) return { accessToken: own.accessToken, refreshToken: own.refreshToken ?? undefined };
  // The id changed in a migration: the entry may still sit under the old id.
  for (const from of movedFrom) {
    const old = await accountsApi.loadTokens(from);
    if (old) {
      await accountsApi.moveTokens(from, account.id);
      return { accessToken: old.accessToken, refreshToken: old.refreshToken ?? undefined };
    }
  }
  return null;
}

/**
 * Puts the saved tokens back on every account before the first drawing. A
 * record from an older version that still holds tokens gets them written to
 * the credential store instead; an account whose entry is gone must sign in
 * again.
 */
export async function restoreAccountTokens(): Promise<void> {
  const { accounts, pendingAccountIdMigrations } = useAppAuthStore.getState();
  const restored: AppAccount[] = [];
  for (const account of accounts) {
    if (account.accessToken) {
      try {
        await accountsApi.saveTokens(account.id, account.accessToken, account.refreshToken);
      } catch (err) {
        tell('The sign-in could not be saved', err);
      }
      restored.push(account);
      continue;
    }
    const movedFrom = pendingAccountIdMigrations.filter((m) => m.to === account.id).map((m) => m.from);
    let entry: Awaited<ReturnType<typeof readEntry>> = null;
    try {
      entry = await readEntry(account, movedFrom);
    } catch (err) {
      tell('The saved sign-in could not be read', err);
    }
    restored.push(
      entry
        ? { ...account, accessToken: entry.accessToken, refreshToken: entry.refreshToken }
        : { ...account, accessToken: '', refreshToken: undefined, needsReauth: true },
    );
  }
  // This write also drops tokens that an older saved record still held.
  useAppAuthStore.setState({ accounts: restored });
}

function tokensOf(a: AppAccount): string {
  return `${a.accessToken}\u0000${a.refreshToken ?? ''}`;
}

/** From now on, every token change is written and every removed account's entry deleted. */
export function startTokenVaultSync(): () => void {
  unsubscribe?.();
  unsubscribe = useAppAuthStore.subscribe((next, prev) => {
    if (next.accounts === prev.accounts) return;
    const before = new Map(prev.accounts.map((a) => [a.id, a]));
    const after = new Set(next.accounts.map((a) => a.id));
    for (const account of next.accounts) {
      const old = before.get(account.id);
      if (!account.accessToken) continue;
      if (old && tokensOf(old) === tokensOf(account)) continue;
      accountsApi.saveTokens(account.id, account.accessToken, account.refreshToken).catch((err: unknown) => tell('The sign-in could not be saved', err));
    }
    for (const id of before.keys()) {
      if (after.has(id)) continue;
      accountsApi.deleteTokens(id).catch((err: unknown) => tell('The signed-out account\'s tokens could not be removed', err));
    }
  });
  return () => {
    unsubscribe?.();
    unsubscribe = null;
  };
}
