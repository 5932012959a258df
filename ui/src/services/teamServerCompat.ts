import { create } from 'zustand';
import { createJSONStorage, persist } from 'zustand/middleware';

// Whether each account's team server and this client can work together,
// judged from the server's discovery record, the protocol header of its
// answers and a 426 "too old" answer. Kept in local storage so a paused
// account stays paused across restarts.

export const CLIENT_PROTOCOL_NUMBER = 2;
export const MIN_SERVER_PROTOCOL = 2;
export const COMPAT_STORAGE_KEY = 'brevane-compat';

export type CompatState = 'ok' | 'server_unknown' | 'client_outdated' | 'server_outdated';

export interface ServerInfo {
  schema?: number;
  protocol?: { current?: number; min?: number };
  clients?: { desktop?: { min?: string; download?: string } };
  capabilities?: string[];
  auth?: { mode?: string } & Record<string, unknown>;
  [key: string]: unknown;
}

export interface OutdatedBody {
  message?: string;
  minVersion?: string;
  downloadUrl?: string;
  [key: string]: unknown;
}

export interface CompatEntry {
  state: CompatState;
  serverInfo: ServerInfo | null;
  outdated: OutdatedBody | null;
  checkedAt: number;
}

/** True when a is an older dotted version than b (a leading "v" and pre-release or build suffixes are ignored). */
export function isVersionOlder(a: string, b: string): boolean {
  const parts = (v: string) => {
    const list = v.trim().replace(/^v/, '').split('.').slice(0, 3);
    return [0, 1, 2].map((i) => {
      const n = Number.parseInt((list[i] ?? '').split(/[-+]/)[0], 10);
      return Number.isNaN(n) ? 0 : n;
    });
  };
  const x = parts(a);
  const y = parts(b);
  for (let i = 0; i < 3; i++) if (x[i] !== y[i]) return x[i] < y[i];
  return false;
}

export function computeCompatState(
  record: ServerInfo | null | undefined,
  { clientProtocol = CLIENT_PROTOCOL_NUMBER, minServerProtocol = MIN_SERVER_PROTOCOL, appVersion }: { clientProtocol?: number; minServerProtocol?: number; appVersion?: string } = {},
): CompatState {
  if (!record) return 'ok';
  const protocol = record.protocol;
  if (!protocol || typeof protocol !== 'object') return 'server_unknown';
  if (typeof protocol.min === 'number' && protocol.min > clientProtocol) return 'client_outdated';
  const desktopMin = record.clients?.desktop?.min;
  if (typeof desktopMin === 'string' && desktopMin && appVersion && isVersionOlder(appVersion, desktopMin)) return 'client_outdated';
  if (typeof protocol.current === 'number' && protocol.current < minServerProtocol) return 'server_outdated';
  return 'ok';
}

interface CompatStore {
  byAccount: Record<string, CompatEntry>;
  setServerInfo(accountId: string, record: ServerInfo, appVersion?: string): void;
  noteResponseHeaders(accountId: string, headers: { protocol?: string | null; serverVersion?: string | null }): void;
  markClientOutdated(accountId: string, body: OutdatedBody): void;
  getState(accountId: string | null | undefined): CompatState;
  hasCapability(accountId: string | null | undefined, name: string): boolean;
  clearAccount(accountId: string): void;
}

export const useCompatStore = create<CompatStore>()(
  persist(
    (set, get) => {
      const put = (accountId: string, entry: CompatEntry) => set({ byAccount: { ...get().byAccount, [accountId]: entry } });
      return {
        byAccount: {},
        setServerInfo: (accountId, record, appVersion) => {
          const state = computeCompatState(record, { appVersion });
          const prev = get().byAccount[accountId];
          put(accountId, { state, serverInfo: record, outdated: state === 'client_outdated' ? (prev?.outdated ?? null) : null, checkedAt: Date.now() });
        },
        noteResponseHeaders: (accountId, { protocol }) => {
          const prev = get().byAccount[accountId];
          if (prev?.state === 'client_outdated' && prev.outdated) return;
          const n = protocol !== undefined && protocol !== null && /^\s*\d+\s*$/.test(protocol) ? Number.parseInt(protocol, 10) : null;
          let record: ServerInfo;
          if (prev?.serverInfo) {
            record = n === null ? prev.serverInfo : { ...prev.serverInfo, protocol: { current: n, min: prev.serverInfo.protocol?.min ?? 1 } };
          } else {
            record = { schema: 1, auth: { mode: 'external' }, ...(n === null ? {} : { protocol: { current: n, min: 1 } }) };
          }
          put(accountId, { state: computeCompatState(record), serverInfo: record, outdated: null, checkedAt: Date.now() });
        },
        markClientOutdated: (accountId, body) => {
          const prev = get().byAccount[accountId];
          put(accountId, { state: 'client_outdated', serverInfo: prev?.serverInfo ?? null, outdated: body, checkedAt: Date.now() });
        },
        getState: (accountId) => (accountId ? (get().byAccount[accountId]?.state ?? 'ok') : 'ok'),
        hasCapability: (accountId, name) => {
          if (!accountId) return true;
          const caps = get().byAccount[accountId]?.serverInfo?.capabilities;
          return Array.isArray(caps) ? caps.includes(name) : true;
        },
        clearAccount: (accountId) => {
          const next = { ...get().byAccount };
          delete next[accountId];
          set({ byAccount: next });
        },
      };
    },
    {
      name: COMPAT_STORAGE_KEY,
      version: 1,
      storage: createJSONStorage(() => localStorage),
      partialize: (s) => ({ byAccount: s.byAccount }),
    },
  ),
);

export const useServerCapabilityFor = (accountId: string | null | undefined, name: string) =>
  useCompatStore((s) => {
    if (!accountId) return true;
    const caps = s.byAccount[accountId]?.serverInfo?.capabilities;
    return Array.isArray(caps) ? caps.includes(name) : true;
  });

export const useCompatState = (accountId: string | null | undefined) =>
  useCompatStore((s) => (accountId ? (s.byAccount[accountId]?.state ?? 'ok') : 'ok'));
