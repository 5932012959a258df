import { create } from 'zustand';
import { listen, type UnlistenFn } from '@/platform/events';
import { showNotification } from '@/stores/useNotificationStore';
import { useAppAuthStore } from '@/features/accounts';
import { defaultTunnelStatus } from '@/features/tunnels';
import { mockService, type MockRuntimeStatus, type TunnelStatus } from './api';
import { mockSaved } from './useMockStore';

// What is live of each mock: its runner's status, request log, state rows and
// public share, fed by the runtime commands' answers and "mock://event".

export interface MockLogEntry {
  timestamp: string;
  method: string;
  path: string;
  query?: Record<string, unknown>;
  status: number;
  durationMs: number;
  scenario?: string | null;
  matchedExample?: string | null;
  overlay?: { delayed?: boolean; injected?: boolean; rateLimited?: boolean; proxied?: boolean; dropped?: boolean };
  requestHeaders?: Record<string, string | string[]>;
  requestBody?: string;
  responseHeaders?: Record<string, unknown>;
  responseBody?: string;
  truncated?: boolean;
  /** Given by the store when the entry arrives: the same entry keeps it while newer ones come in. */
  logId?: number;
}

export interface MockStateEntry {
  session: string;
  key: string;
  value: unknown;
}

/** Entries kept per mock, newest first. */
export const LOG_LIMIT = 500;

export const STOPPED: MockRuntimeStatus = { status: 'stopped', port: null, requestedPort: null, message: null };
const shareValue = (status: TunnelStatus['status'], message: string | null = null): TunnelStatus => ({ ...defaultTunnelStatus(), status, message });

export interface MockRuntimeStore {
  runtimeByMockId: Record<string, MockRuntimeStatus>;
  logsByMockId: Record<string, MockLogEntry[]>;
  /** Entries older than those kept that were dropped, per mock. */
  droppedLogsByMockId: Record<string, number>;
  stateByMockId: Record<string, MockStateEntry[]>;
  shareByMockId: Record<string, TunnelStatus>;
  refreshRuntime(id: string): Promise<void>;
  start(id: string, variables?: Record<string, string>): Promise<void>;
  stop(id: string): Promise<void>;
  restart(id: string): Promise<void>;
  clearLogs(id: string): void;
  loadState(id: string): Promise<void>;
  clearState(id: string, session?: string): Promise<void>;
  shareStart(id: string, localPort: number, subdomain?: string): Promise<void>;
  shareStop(id: string): Promise<void>;
  reset(): void;
}

const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));

export const useMockRuntimeStore = create<MockRuntimeStore>()((set, get) => {
  const setRuntime = (id: string, status: MockRuntimeStatus) =>
    set((s) => ({ runtimeByMockId: { ...s.runtimeByMockId, [id]: status } }));
  const run = async (id: string, call: () => Promise<MockRuntimeStatus>) => {
    setRuntime(id, { status: 'starting', port: null, requestedPort: null, message: null });
    try {
      setRuntime(id, await call());
    } catch (e) {
      setRuntime(id, { status: 'error', port: null, requestedPort: null, message: messageOf(e) });
    }
  };
  return {
    runtimeByMockId: {},
    logsByMockId: {},
    droppedLogsByMockId: {},
    stateByMockId: {},
    shareByMockId: {},
    async refreshRuntime(id) {
      try {
        setRuntime(id, await mockService.getRuntime(id));
      } catch (e) {
        console.warn('Failed to get mock runtime:', e);
      }
    },
    start: (id, variables) => run(id, () => mockSaved(id).then(() => mockService.start(id, variables))),
    restart: (id) => run(id, () => mockSaved(id).then(() => mockService.restart(id))),
    async stop(id) {
      try {
        await mockService.stop(id);
      } catch (e) {
        console.warn('Failed to stop mock:', e);
      }
    },
    clearLogs: (id) =>
      set((s) => ({ logsByMockId: { ...s.logsByMockId, [id]: [] }, droppedLogsByMockId: { ...s.droppedLogsByMockId, [id]: 0 } })),
    async loadState(id) {
      try {
        const rows = await mockService.getState(id);
        const parsed = rows.map((r) => {
          let value: unknown = r.value;
          try {
            value = JSON.parse(r.value);
          } catch {
            value = r.value;
          }
          return { session: r.session, key: r.key, value };
        });
        set((s) => ({ stateByMockId: { ...s.stateByMockId, [id]: parsed } }));
      } catch (e) {
        console.warn('Failed to load mock state:', e);
      }
    },
    async clearState(id, session) {
      try {
        await mockService.clearState(id, session);
      } catch (e) {
        console.warn('Failed to clear mock state:', e);
      }
      if (get().runtimeByMockId[id]?.status !== 'running') await get().loadState(id);
    },
    async shareStart(id, localPort, subdomain) {
      const auth = useAppAuthStore.getState();
      const token = auth.accounts.find((a) => a.id === auth.activeAccountId)?.accessToken;
      if (!token) throw new Error('Sign in to share a mock publicly.');
      const pending = shareValue('connecting');
      set((s) => ({ shareByMockId: { ...s.shareByMockId, [id]: pending } }));
      try {
        const answer = await mockService.shareStart(id, subdomain, token, localPort);
        if (get().shareByMockId[id] === pending) set((s) => ({ shareByMockId: { ...s.shareByMockId, [id]: answer } }));
      } catch (e) {
        set((s) => ({ shareByMockId: { ...s.shareByMockId, [id]: shareValue('error', messageOf(e)) } }));
        throw e;
      }
    },
    async shareStop(id) {
      try {
        await mockService.shareStop(id);
      } catch (e) {
        console.warn('Failed to stop mock share:', e);
      }
      set((s) => ({ shareByMockId: { ...s.shareByMockId, [id]: shareValue('stopped') } }));
    },
    reset: () => set({ runtimeByMockId: {}, logsByMockId: {}, droppedLogsByMockId: {}, stateByMockId: {}, shareByMockId: {} }),
  };
});

interface MockEvent {
  mockId: string;
  ev: string;
  payload: Record<string, unknown>;
}

let lastLogId = 0;

/** Puts newest-first entries in front of a mock's log, keeping LOG_LIMIT. */
function addLogs(id: string, newestFirst: MockLogEntry[], dropped: number) {
  const arrived = newestFirst.map((e) => ({ ...e, logId: ++lastLogId }));
  useMockRuntimeStore.setState((s) => {
    const all = [...arrived, ...(s.logsByMockId[id] ?? [])];
    const cut = Math.max(0, all.length - LOG_LIMIT);
    return {
      logsByMockId: { ...s.logsByMockId, [id]: cut > 0 ? all.slice(0, LOG_LIMIT) : all },
      droppedLogsByMockId: { ...s.droppedLogsByMockId, [id]: (s.droppedLogsByMockId[id] ?? 0) + dropped + cut },
    };
  });
}

export function handleMockEvent({ mockId: id, ev, payload }: MockEvent): void {
  const store = useMockRuntimeStore;
  const setRuntime = (status: MockRuntimeStatus) => store.setState((s) => ({ runtimeByMockId: { ...s.runtimeByMockId, [id]: status } }));
  const p = payload ?? {};
  const text = (v: unknown) => (typeof v === 'string' ? v : null);
  switch (ev) {
    case 'ready': {
      const port = typeof p.port === 'number' ? p.port : null;
      const requestedPort = typeof p.requestedPort === 'number' ? p.requestedPort : null;
      setRuntime({ status: 'running', port, requestedPort, message: null });
      if (requestedPort != null && requestedPort !== port)
        showNotification(`Port ${requestedPort} was busy — mock started on ${port} instead.`, 'warning');
      break;
    }
    case 'stopped':
      setRuntime(STOPPED);
      break;
    case 'restarting':
      setRuntime({
        status: 'starting',
        port: null,
        requestedPort: store.getState().runtimeByMockId[id]?.requestedPort ?? null,
        message: `Restarting (attempt ${String(p.attempt)})`,
      });
      break;
    case 'crashed':
      setRuntime({ status: 'crashed', port: null, requestedPort: null, message: text(p.exitStatus) });
      showNotification('A mock crashed and could not be restarted.', 'error');
      break;
    case 'error':
      setRuntime({ status: 'error', port: null, requestedPort: null, message: text(p.message) });
      showNotification(text(p.message) || 'A mock failed to start.', 'error');
      break;
    case 'log':
      addLogs(id, [p.entry as MockLogEntry], 0);
      break;
    case 'logs': {
      const entries = Array.isArray(p.entries) ? (p.entries as MockLogEntry[]) : [];
      addLogs(id, [...entries].reverse(), typeof p.dropped === 'number' ? p.dropped : 0);
      break;
    }
    case 'state': {
      const session = text(p.session) ?? '';
      const key = text(p.key) ?? '';
      store.setState((s) => {
        const rows = (s.stateByMockId[id] ?? []).filter((r) => !(r.session === session && r.key === key));
        if (p.deleted !== true) rows.push({ session, key, value: p.value });
        return { stateByMockId: { ...s.stateByMockId, [id]: rows } };
      });
      break;
    }
    case 'share': {
      const share = p as unknown as TunnelStatus;
      store.setState((s) => ({ shareByMockId: { ...s.shareByMockId, [id]: share } }));
      if (share.status === 'error' && share.message) showNotification(`Mock sharing stopped: ${share.message}`, 'error');
      break;
    }
    case 'script-error':
    case 'fatal':
      console.warn(`Mock ${id} ${ev}:`, p);
      break;
    default:
      break;
  }
}

let subscription: Promise<UnlistenFn> | null = null;
let unlisten: UnlistenFn | null = null;

/** Subscribes once to "mock://event"; a failed attempt is tried again on the next call. */
export function init(): Promise<void> {
  if (unlisten) return Promise.resolve();
  subscription ??= listen<MockEvent>('mock://event', (e) => handleMockEvent(e.payload));
  return subscription.then(
    (u) => {
      unlisten = u;
    },
    (e) => {
      subscription = null;
      throw e;
    },
  );
}

export function stop(): void {
  unlisten?.();
  unlisten = null;
  subscription = null;
}

export function pushShareToken(accessToken: string): void {
  for (const [id, share] of Object.entries(useMockRuntimeStore.getState().shareByMockId)) {
    if (share.status === 'stopped' || share.status === 'error') continue;
    mockService.shareSetToken(id, accessToken).catch((e) => console.warn(`Failed to push refreshed token to shared mock ${id}:`, e));
  }
}
