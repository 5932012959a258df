import { create } from 'zustand';

/** What each account's server said about itself in its discovery document. */
export interface ServerInfoStore {
  byAccount: Record<string, Record<string, unknown>>;
  /** The program's version that each document was read for: its desktop minimum is compared with it. */
  appVersionByAccount: Record<string, string>;
  setServerInfo(accountId: string, discovery: Record<string, unknown>, appVersion: string): void;
}

export const useServerInfoStore = create<ServerInfoStore>((set, get) => ({
  byAccount: {},
  appVersionByAccount: {},
  setServerInfo: (accountId, discovery, appVersion) =>
    set({
      byAccount: { ...get().byAccount, [accountId]: discovery },
      appVersionByAccount: { ...get().appVersionByAccount, [accountId]: appVersion },
    }),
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
