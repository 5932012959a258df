import { create } from 'zustand';

// The active account as the shell needs it, read from the accounts area's
// saved record ("brevane-app-auth", version 4). The accounts area owns that
// record and its store; this file is the shell's narrow view of it until the
// two are joined.

interface SavedAccount {
  id: string;
  needsReauth?: boolean;
  [k: string]: unknown;
}
interface AccountMove {
  from: string;
  to: string;
}

interface AccountState {
  accounts: SavedAccount[];
  activeAccountId: string | null;
  pendingAccountIdMigrations: AccountMove[];
  setActiveAccount(id: string | null): void;
  removePendingMigration(move: AccountMove): void;
}

const KEY = 'brevane-app-auth';

function readSaved(): Pick<AccountState, 'accounts' | 'activeAccountId' | 'pendingAccountIdMigrations'> {
  const empty = { accounts: [], activeAccountId: null, pendingAccountIdMigrations: [] };
  try {
    const text = window.localStorage.getItem(KEY);
    if (!text) return empty;
    const state = (JSON.parse(text) as { state?: Record<string, unknown> }).state ?? {};
    return {
      accounts: Array.isArray(state.accounts) ? (state.accounts as SavedAccount[]) : [],
      activeAccountId: typeof state.activeAccountId === 'string' ? state.activeAccountId : null,
      pendingAccountIdMigrations: Array.isArray(state.pendingAccountIdMigrations)
        ? (state.pendingAccountIdMigrations as AccountMove[])
        : [],
    };
  } catch {
    return empty;
  }
}

function save(s: AccountState) {
  try {
    const text = window.localStorage.getItem(KEY);
    const saved = text ? (JSON.parse(text) as { state?: Record<string, unknown>; version?: number }) : { version: 4 };
    const state = { ...(saved.state ?? {}), activeAccountId: s.activeAccountId, pendingAccountIdMigrations: s.pendingAccountIdMigrations };
    window.localStorage.setItem(KEY, JSON.stringify({ state, version: saved.version ?? 4 }));
  } catch {
    // Nothing to keep then.
  }
}

export const useAccountState = create<AccountState>()((set, get) => ({
  ...readSaved(),
  setActiveAccount: (activeAccountId) => {
    set({ activeAccountId });
    save(get());
  },
  removePendingMigration: (move) => {
    set((s) => ({ pendingAccountIdMigrations: s.pendingAccountIdMigrations.filter((m) => m.from !== move.from || m.to !== move.to) }));
    save(get());
  },
}));

export function useSignedOutGate(): boolean {
  return useAccountState((s) => {
    const active = s.accounts.find((a) => a.id === s.activeAccountId);
    return !active || active.needsReauth === true;
  });
}

export const activeAccountId = () => useAccountState.getState().activeAccountId;
