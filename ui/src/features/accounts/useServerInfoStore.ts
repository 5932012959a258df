import { create } from 'zustand';

/** What each account's server said about itself in its discovery document. */
export interface ServerInfoStore {
  byAccount: Record<string, Record<string, unknown>>;
  setServerInfo(accountId: string, discovery: Record<string, unknown>, appVersion: string): void;
}

export const useServerInfoStore = create<ServerInfoStore>((set, get) => ({
  byAccount: {},
  setServerInfo: (accountId, discovery) => set({ byAccount: { ...get().byAccount, [accountId]: discovery } }),
}));

/**
 * Whether the active account's server offers a capability; a server that has
 * not said (no information, no list) and the signed-out state count as yes.
 */
export function useServerCapability(activeAccountId: string | null, name: string): boolean {
  return useServerInfoStore((s) => {
    if (activeAccountId === null) return true;
    const caps = s.byAccount[activeAccountId]?.capabilities;
    if (!Array.isArray(caps)) return true;
    return caps.includes(name);
  });
}
