// The account's live database sessions as the native side reports them, the
// openers that share one open among concurrent callers of the same target,
// and the host-key error reader of the connect prompts.
import { create } from 'zustand';
import { listen } from '@/platform/events';
import { dbService } from '../api';
import { pendingByKey } from './pendingByKey';
import type { DataSourceConfig, DbNotice, PromptSecrets, SessionInfo, SessionPurpose, SessionState, SessionStatus, TxState } from './types';

export interface SessionEntry {
  sessionId: string;
  dsId: string;
  database: string;
  state: SessionState;
  purpose: SessionPurpose;
  txState?: TxState;
}

export interface StoredNotice extends DbNotice {
  receivedAt: number;
}

export const MAX_NOTICES = 200;

interface DbSessionStore {
  sessionsById: Record<string, SessionEntry>;
  noticesBySessionId: Record<string, StoredNotice[]>;
  sessionIdByConsoleKey: Record<string, string>;
  /** Per console session: whether its open transaction is the user's (not the one the program holds to read a result on). */
  userTxBySessionId: Record<string, boolean>;
  setUserTx(sessionId: string, held: boolean): void;
  refreshAll(accountId: string): Promise<void>;
  reset(): void;
  applyStatus(status: SessionStatus): void;
  addNotice(notice: DbNotice, now?: number): void;
}

export const useDbSessionStore = create<DbSessionStore>()((set, get) => ({
  sessionsById: {},
  noticesBySessionId: {},
  sessionIdByConsoleKey: {},
  userTxBySessionId: {},
  setUserTx: (sessionId, held) => {
    if ((get().userTxBySessionId[sessionId] ?? false) === held) return;
    set({ userTxBySessionId: { ...get().userTxBySessionId, [sessionId]: held } });
  },
  refreshAll: async (accountId) => {
    try {
      const infos = await dbService.sessionStatusAll(accountId);
      const next = { ...get().sessionsById };
      for (const info of infos) next[info.sessionId] = { ...info };
      set({ sessionsById: next });
    } catch (err) {
      console.warn('Failed to refresh database sessions:', err);
    }
  },
  reset: () => set({ sessionsById: {}, noticesBySessionId: {}, sessionIdByConsoleKey: {}, userTxBySessionId: {} }),
  applyStatus: (s) => {
    const all = { ...get().sessionsById };
    const prev = all[s.sessionId];
    if (s.state === 'closed' && (s.error === null || s.error === undefined)) {
      delete all[s.sessionId];
    } else {
      all[s.sessionId] = {
        sessionId: s.sessionId,
        dsId: s.dsId,
        database: s.database,
        state: s.state,
        purpose: prev?.purpose ?? { kind: 'explorer' },
        txState: s.txState ?? prev?.txState,
      };
    }
    set({ sessionsById: all });
  },
  addNotice: (n, now = Date.now()) => {
    const list = [{ sessionId: n.sessionId, severity: n.severity, message: n.message, receivedAt: now }, ...(get().noticesBySessionId[n.sessionId] ?? [])].slice(0, MAX_NOTICES);
    set({ noticesBySessionId: { ...get().noticesBySessionId, [n.sessionId]: list } });
  },
}));

const explorerOpens = new Map<string, Promise<SessionInfo>>();
const consoleOpens = new Map<string, Promise<SessionInfo>>();

function shared(map: Map<string, Promise<SessionInfo>>, key: string, open: () => Promise<SessionInfo>, onOpened: (info: SessionInfo) => void): Promise<SessionInfo> {
  return pendingByKey(map, key, () =>
    open().then((info) => {
      onOpened(info);
      return info;
    }),
  );
}

const remember = (info: SessionInfo) => useDbSessionStore.setState((s) => ({ sessionsById: { ...s.sessionsById, [info.sessionId]: { ...info } } }));

/** The consoleId lead of the sessions the data-source editor opens on connection settings not saved. */
export const EDITOR_SESSION = 'schemas-editor:';

/** Opens a session of the data-source editor on the settings typed, and keeps it apart from the ones on saved settings. */
export function openEditorSession(t: OpenTarget & { config: DataSourceConfig }): Promise<SessionInfo> {
  return dbService.sessionOpen({ ...t, purpose: { kind: 'console', consoleId: `${EDITOR_SESSION}${t.dsId}:${t.database ?? ''}` } }).then((info) => {
    remember(info);
    return info;
  });
}

/** Whether a session connects with the data source's saved settings (every one but the editor's own). */
export const onSavedSettings = (s: SessionEntry) => !(s.purpose.kind === 'console' && s.purpose.consoleId.startsWith(EDITOR_SESSION));

export interface OpenTarget {
  accountId: string;
  dsId: string;
  database: string | null;
  promptSecrets?: PromptSecrets | null;
  trustedHostKeyFp?: string | null;
}

export function openExplorerSession(t: OpenTarget): Promise<SessionInfo> {
  return shared(explorerOpens, `${t.dsId}\u0000${t.database ?? ''}`, () => dbService.sessionOpen({ ...t, purpose: { kind: 'explorer' } }), remember);
}

export function openConsoleSession(t: OpenTarget & { consoleKey: string }): Promise<SessionInfo> {
  return shared(
    consoleOpens,
    t.consoleKey,
    () => dbService.sessionOpen({ accountId: t.accountId, dsId: t.dsId, database: t.database, promptSecrets: t.promptSecrets, trustedHostKeyFp: t.trustedHostKeyFp, purpose: { kind: 'console', consoleId: t.consoleKey } }),
    (info) => {
      remember(info);
      useDbSessionStore.setState((s) => ({ sessionIdByConsoleKey: { ...s.sessionIdByConsoleKey, [t.consoleKey]: info.sessionId } }));
    },
  );
}

let subscribed = false;
let subscribing: Promise<void> | null = null;

/** Registers the two event handlers once for the life of the page. */
export function subscribeDbEvents(): Promise<void> {
  if (subscribed) return Promise.resolve();
  if (subscribing) return subscribing;
  subscribing = (async () => {
    try {
      await listen<SessionStatus>('db://session', (e) => useDbSessionStore.getState().applyStatus(e.payload));
      await listen<DbNotice>('db://notice', (e) => useDbSessionStore.getState().addNotice(e.payload));
      subscribed = true;
    } finally {
      subscribing = null;
    }
  })();
  return subscribing;
}

export type HostKeyError = { kind: 'unknown'; fingerprint: string } | { kind: 'mismatch'; expected: string; got: string } | { kind: 'other' };

export function parseHostKeyError(text: string): HostKeyError {
  const UNKNOWN = 'SSH_HOST_KEY_UNKNOWN:';
  const MISMATCH = 'SSH_HOST_KEY_MISMATCH:';
  if (text.startsWith(UNKNOWN)) return { kind: 'unknown', fingerprint: text.slice(UNKNOWN.length) };
  if (text.startsWith(MISMATCH)) {
    const rest = text.slice(MISMATCH.length);
    const at = rest.indexOf(':SHA256:');
    if (at < 0) return { kind: 'other' };
    return { kind: 'mismatch', expected: rest.slice(0, at), got: rest.slice(at + 1) };
  }
  return { kind: 'other' };
}
