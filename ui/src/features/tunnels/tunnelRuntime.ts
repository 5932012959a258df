// Live statuses, counters and recent requests of every running owner (saved
// tunnels and mock shares), kept up to date from "tunnel://event".
import { create } from 'zustand';
import { listen } from '@/platform/events';
import { activeAccount } from '@/features/accounts';
import { showNotification } from '@/stores/useNotificationStore';
import { tunnelService, type ReplayRequest, type RequestBodies, type TunnelRequestRecord, type TunnelStatus } from './api';
import { defaultStatus, isMockKey, isRunning, type UiStatus } from './model';

export const REQUEST_LIST_LIMIT = 500;
const BATCH_MS = 50;
const POLL_MS = 1000;
const POLLS = 30;
// How long after a batch that left ends out the list is filled from the log
// when no such batch followed (the tunnel calmed down).
const GAP_SETTLE_MS = 1000;

export type InflightEntry = { id: number; method: string; path: string; clientIp: string | null; startedAt: number };
export type ListedRecord = TunnelRequestRecord & { bodiesDetached?: boolean };

export interface RuntimeState {
  statusByTunnelId: Record<string, UiStatus>;
  requestsByTunnelId: Record<string, ListedRecord[]>;
  inflightByTunnelId: Record<string, InflightEntry[]>;
  bodiesByTunnelId: Record<string, Record<number, RequestBodies | null>>;
  start(id: string): Promise<void>;
  stop(id: string): Promise<void>;
  refreshAll(): Promise<void>;
  replay(id: string, request: ReplayRequest): Promise<TunnelRequestRecord | undefined>;
  loadBodies(key: string, recordId: number): Promise<void>;
  /** Takes the owner's request log from the program, where events did not bring it (no view was open). */
  loadRequests(key: string): Promise<void>;
  clearRequests(key: string): void;
  /** Stops every running saved tunnel as `accountId`, the account they belong to (the active one by default). */
  stopAllStandalone(accountId?: string): Promise<void>;
  pushTunnelToken(accessToken: string): void;
  reset(): void;
}

const recordKey = (r: TunnelRequestRecord) => `${r.id}:${r.startedAt}:${r.replayId ?? ''}`;

/**
 * The records an owner's log brought into its list, which their events may
 * bring again (queued in the program before the log was read): only these
 * are looked for, and only until as many newer ends came as the list holds,
 * when none of them is left in it. A batch then costs its own records, not
 * the list's.
 */
const fromLog = new Map<string, { keys: Set<string>; ended: Set<number>; after: number }>();

/**
 * Where an owner's list stops being whole. A busy tunnel's batch brings only
 * its newest ends (what a view shows before it is scrolled) and counts the
 * others, so below its top `rows` the list misses requests until it is
 * filled from the program's log: when a view needs those rows (scrolled to
 * them, filtered) or the tunnel calmed down. Each batch that left ends out
 * puts a new one; a load that saw none come meanwhile ends it.
 */
const gaps = new Map<string, { rows: number }>();
const settling = new Map<string, ReturnType<typeof setTimeout>>();
const loading = new Map<string, Promise<void>>();

/** How many rows at the top of an owner's list are whole, or undefined when all of it is. */
export const requestListGap = (key: string): number | undefined => gaps.get(key)?.rows;

const forgetGap = (key?: string) => {
  for (const [k, t] of settling)
    if (key === undefined || k === key) {
      clearTimeout(t);
      settling.delete(k);
    }
  if (key === undefined) gaps.clear();
  else gaps.delete(key);
};

const settleGap = (key: string) => {
  clearTimeout(settling.get(key));
  settling.set(
    key,
    setTimeout(() => {
      settling.delete(key);
      if (gaps.has(key) && tunnelTrafficWatched()) void useTunnelRuntimeStore.getState().loadRequests(key);
    }, GAP_SETTLE_MS),
  );
};

const stoppedFrom = (s: UiStatus | undefined): UiStatus => {
  if (!s || s.status === 'stopped' || s.status === 'error') return s ?? defaultStatus();
  return { ...s, status: 'stopped', message: null, wsActive: 0, stoppedAt: Date.now() };
};

const accountIdOf = () => activeAccount()?.id ?? '';

export const useTunnelRuntimeStore = create<RuntimeState>()((set, get) => {
  const putStatus = (key: string, s: UiStatus) => set({ statusByTunnelId: { ...get().statusByTunnelId, [key]: s } });
  const poll = async (id: string) => {
    for (let i = 0; i < POLLS; i++) {
      await new Promise((r) => setTimeout(r, POLL_MS));
      if (get().statusByTunnelId[id]?.status !== 'connecting') return;
      try {
        const s = await tunnelService.getStatus(id, accountIdOf());
        if (get().statusByTunnelId[id]?.status === 'connecting') putStatus(id, s);
      } catch (err) {
        console.error('Failed to poll tunnel status:', err);
        return;
      }
    }
  };
  const readLog = async (key: string) => {
    const gap = gaps.get(key);
    let log: TunnelRequestRecord[];
    try {
      log = await tunnelService.requests(key, accountIdOf());
    } catch (err) {
      console.error('Failed to load tunnel requests:', err);
      return;
    }
    // What the page has and the log has not (a replay's record, one that
    // came by an event meanwhile) stays; each record once, newest first.
    const seen = new Set<string>();
    const merged: ListedRecord[] = [];
    for (const r of [...(get().requestsByTunnelId[key] ?? []), ...(log ?? []).map((r) => ({ ...r, bodiesDetached: true }))]) {
      const id = recordKey(r);
      if (seen.has(id)) continue;
      seen.add(id);
      merged.push(r);
    }
    merged.sort((a, b) => b.startedAt - a.startedAt);
    const list = merged.slice(0, REQUEST_LIST_LIMIT);
    // A start the page heard while no view was open (the program stops
    // sending as it is told the last view closed) may have no end to come:
    // what the log holds has ended.
    const ended = new Set((log ?? []).filter((r) => !r.replayId).map((r) => r.id));
    fromLog.set(key, { keys: new Set(list.filter((r) => r.bodiesDetached).map(recordKey)), ended, after: 0 });
    // The list is whole again unless a batch left ends out while the log was read.
    if (gaps.get(key) === gap) forgetGap(key);
    const inflight = get().inflightByTunnelId[key];
    const still = inflight?.filter((x) => !ended.has(x.id));
    set({
      requestsByTunnelId: { ...get().requestsByTunnelId, [key]: list },
      ...(still && still.length !== inflight.length ? { inflightByTunnelId: { ...get().inflightByTunnelId, [key]: still } } : {}),
    });
  };
  return {
    statusByTunnelId: {},
    requestsByTunnelId: {},
    inflightByTunnelId: {},
    bodiesByTunnelId: {},
    async start(id) {
      const account = activeAccount();
      if (!account?.accessToken) throw new Error('Sign in to open a tunnel.');
      const placeholder: UiStatus = { ...defaultStatus(), status: 'connecting' };
      putStatus(id, placeholder);
      try {
        const s = await tunnelService.start(id, account.id, account.accessToken);
        if (get().statusByTunnelId[id] === placeholder) putStatus(id, s);
        void poll(id);
      } catch (err) {
        putStatus(id, { ...defaultStatus(), status: 'error', message: String(err instanceof Error ? err.message : err) });
        throw err;
      }
    },
    async stop(id) {
      putStatus(id, stoppedFrom(get().statusByTunnelId[id]));
      await tunnelService.stop(id, accountIdOf()).catch((err: unknown) => console.error('Failed to stop tunnel:', err));
    },
    async refreshAll() {
      try {
        const all = await tunnelService.statusAll(accountIdOf());
        set({ statusByTunnelId: { ...get().statusByTunnelId, ...all } });
      } catch (err) {
        console.error('Failed to refresh tunnel statuses:', err);
      }
    },
    async replay(id, request) {
      try {
        const rec = await tunnelService.replay(id, accountIdOf(), request);
        const list = [rec, ...(get().requestsByTunnelId[id] ?? [])].slice(0, REQUEST_LIST_LIMIT);
        const gap = gaps.get(id);
        if (gap) gap.rows++;
        set({ requestsByTunnelId: { ...get().requestsByTunnelId, [id]: list } });
        return rec;
      } catch (err) {
        console.error('Failed to replay tunnel request:', err);
        return undefined;
      }
    },
    async loadBodies(key, recordId) {
      if (recordId in (get().bodiesByTunnelId[key] ?? {})) return;
      let got: RequestBodies | null = null;
      try {
        got = await tunnelService.requestBodies(key, recordId, accountIdOf());
      } catch (err) {
        console.error('Failed to load tunnel request bodies:', err);
      }
      const all = get().bodiesByTunnelId;
      set({ bodiesByTunnelId: { ...all, [key]: { ...(all[key] ?? {}), [recordId]: got } } });
    },
    loadRequests(key) {
      // One read at a time: a view that needs the whole list of a busy tunnel asks each frame.
      const under = loading.get(key);
      if (under) return under;
      const read = readLog(key).finally(() => loading.delete(key));
      loading.set(key, read);
      return read;
    },
    clearRequests(key) {
      fromLog.delete(key);
      forgetGap(key);
      const s = get().statusByTunnelId[key];
      set({
        statusByTunnelId: s ? { ...get().statusByTunnelId, [key]: { ...s, requests: 0, failed: 0, bytesIn: 0, bytesOut: 0 } } : get().statusByTunnelId,
        requestsByTunnelId: { ...get().requestsByTunnelId, [key]: [] },
        inflightByTunnelId: { ...get().inflightByTunnelId, [key]: [] },
        bodiesByTunnelId: { ...get().bodiesByTunnelId, [key]: {} },
      });
      tunnelService.clearRequests(key, accountIdOf()).catch((err: unknown) => console.error('Failed to clear tunnel captures:', err));
    },
    async stopAllStandalone(accountId = accountIdOf()) {
      const keys = Object.entries(get().statusByTunnelId)
        .filter(([k, s]) => !isMockKey(k) && isRunning(s))
        .map(([k]) => k);
      await Promise.all(keys.map((k) => tunnelService.stop(k, accountId).catch((err: unknown) => console.error(`Failed to stop tunnel ${k}:`, err))));
      const next = { ...get().statusByTunnelId };
      for (const k of keys) next[k] = stoppedFrom(next[k]);
      set({ statusByTunnelId: next });
    },
    pushTunnelToken(accessToken) {
      for (const [k, s] of Object.entries(get().statusByTunnelId)) {
        if (isMockKey(k) || !isRunning(s)) continue;
        tunnelService.setToken(k, accountIdOf(), accessToken).catch((err: unknown) => console.error(`Failed to push refreshed token to tunnel ${k}:`, err));
      }
    },
    reset: () => {
      fromLog.clear();
      forgetGap();
      loading.clear();
      set({ statusByTunnelId: {}, requestsByTunnelId: {}, inflightByTunnelId: {}, bodiesByTunnelId: {} });
    },
  };
});

type TunnelEvent = { tunnelId: string; ev: string; payload: unknown };
let queue: TunnelEvent[] = [];
let timer: ReturnType<typeof setTimeout> | null = null;

/**
 * Applies request and WebSocket events to the store in one update. Each
 * owner's list is rebuilt once for the whole batch, not once a request: a
 * busy tunnel sends hundreds of requests a batch.
 */
export function applyTunnelEvents(events: readonly TunnelEvent[]): void {
  if (!events.length) return;
  const st = useTunnelRuntimeStore.getState();
  const started = new Map<string, InflightEntry[]>();
  const ended = new Map<string, ListedRecord[]>();
  const endedIds = new Map<string, Set<number>>();
  const skipped = new Set<string>();
  let statuses: Record<string, UiStatus> | null = null;
  const into = <T,>(m: Map<string, T[]>, key: string, v: T) => {
    const list = m.get(key);
    if (list) list.push(v);
    else m.set(key, [v]);
  };
  for (const e of events) {
    const key = e.tunnelId;
    if (e.ev === 'req_start') {
      into(started, key, e.payload as InflightEntry);
    } else if (e.ev === 'req_end') {
      // The event's own record, read from its message for this alone: marked, not copied.
      const rec = e.payload as ListedRecord;
      rec.bodiesDetached = true;
      into(ended, key, rec);
      let ids = endedIds.get(key);
      if (!ids) endedIds.set(key, (ids = new Set()));
      ids.add(rec.id);
    } else if (e.ev === 'req_skipped') {
      // Ends the program counted but did not send: the list misses them, and
      // those named were listed in flight.
      const left = e.payload as { count: number; ids: number[] };
      skipped.add(key);
      let ids = endedIds.get(key);
      if (!ids) endedIds.set(key, (ids = new Set()));
      for (const id of left.ids ?? []) ids.add(id);
    } else if (e.ev === 'ws_open' || e.ev === 'ws_close') {
      statuses ??= { ...st.statusByTunnelId };
      const s = statuses[key];
      if (!s) continue;
      statuses[key] =
        e.ev === 'ws_open'
          ? { ...s, wsActive: Math.max(0, s.wsActive + 1), wsOpened: s.wsOpened + 1 }
          : { ...s, wsActive: Math.max(0, s.wsActive - 1) };
    }
  }
  const next: Partial<RuntimeState> = {};
  if (started.size || endedIds.size) {
    const inflight = { ...st.inflightByTunnelId };
    for (const key of new Set([...started.keys(), ...endedIds.keys()])) {
      const done = endedIds.get(key);
      // A start queued in the program before the log was read, of a request the log has as ended.
      const logged = fromLog.get(key)?.ended;
      const starts = started.get(key) ?? [];
      const all = [...(inflight[key] ?? []), ...(logged?.size ? starts.filter((x) => !logged.has(x.id)) : starts)];
      inflight[key] = done ? all.filter((x) => !done.has(x.id)) : all;
    }
    next.inflightByTunnelId = inflight;
  }
  if (ended.size) {
    const requests = { ...st.requestsByTunnelId };
    for (const [key, all] of ended) {
      // A record the log brought as the view opened may come by its event too.
      const logged = fromLog.get(key);
      const list = logged ? all.filter((r) => !logged.keys.has(recordKey(r))) : all;
      if (logged && (logged.after += list.length) >= REQUEST_LIST_LIMIT) fromLog.delete(key);
      // Newest first, as the view lists them.
      const fresh = list.length > REQUEST_LIST_LIMIT ? list.slice(-REQUEST_LIST_LIMIT) : list;
      fresh.reverse();
      requests[key] = fresh.concat((requests[key] ?? []).slice(0, REQUEST_LIST_LIMIT - fresh.length));
      const gap = gaps.get(key);
      if (skipped.has(key)) gaps.set(key, { rows: fresh.length });
      else if (gap && (gap.rows += fresh.length) >= REQUEST_LIST_LIMIT) forgetGap(key); // what was missing has left the list
    }
    next.requestsByTunnelId = requests;
  }
  for (const key of skipped) {
    // Also when the batch's message brought none of the owner's ends (a page's
    // batch may come in more than one message).
    if (!ended.has(key)) gaps.set(key, { rows: 0 });
    settleGap(key);
  }
  if (statuses) next.statusByTunnelId = statuses;
  useTunnelRuntimeStore.setState(next);
}

function flush() {
  timer = null;
  const events = queue;
  queue = [];
  applyTunnelEvents(events);
}

export function handleTunnelEvent(e: TunnelEvent): void {
  const st = useTunnelRuntimeStore.getState();
  if (e.ev === 'batch') {
    // The program gathers a window's request events into one message: taken
    // as it stands, in one store update, with no wait of the page's own.
    const events = (e.payload as TunnelEvent[]).filter((x) => REQUEST_EVENTS.has(x.ev));
    if (queue.length) {
      queue.push(...events);
      return;
    }
    applyTunnelEvents(events);
    return;
  }
  if (e.ev === 'status') {
    const s = e.payload as TunnelStatus;
    useTunnelRuntimeStore.setState({ statusByTunnelId: { ...st.statusByTunnelId, [e.tunnelId]: s } });
    if (s?.status === 'error' && !isMockKey(e.tunnelId)) showNotification(s.message ? `Tunnel stopped: ${s.message}` : 'Tunnel stopped with an error.', 'error');
    return;
  }
  if (e.ev === 'stats') {
    const s = st.statusByTunnelId[e.tunnelId];
    if (!s || !isRunning(s)) return;
    useTunnelRuntimeStore.setState({ statusByTunnelId: { ...st.statusByTunnelId, [e.tunnelId]: { ...s, ...(e.payload as object) } } });
    return;
  }
  if (!REQUEST_EVENTS.has(e.ev)) return;
  queue.push(e);
  timer ??= setTimeout(flush, BATCH_MS);
}

const REQUEST_EVENTS = new Set(['req_start', 'req_end', 'req_skipped', 'ws_open', 'ws_close']);

let watchers = 0;
let told: Promise<unknown> = Promise.resolve();

/**
 * Held by a view that shows tunnel traffic while it is mounted; the program
 * sends request events only while one is held. The first view to open and
 * the last to close tell the program, in order. What is in flight when the
 * last closes is forgotten: its end is not sent while no view is open.
 */
export function watchTunnelTraffic(): () => void {
  if (watchers++ === 0) {
    told = told.then(() => tunnelService.watchTraffic(true)).catch((err: unknown) => console.error('Failed to watch tunnel traffic:', err));
  }
  let released = false;
  return () => {
    if (released) return;
    released = true;
    if (--watchers > 0) return;
    useTunnelRuntimeStore.setState({ inflightByTunnelId: {} });
    told = told.then(() => tunnelService.watchTraffic(false)).catch((err: unknown) => console.error('Failed to stop watching tunnel traffic:', err));
  };
}

/** Whether a view that shows tunnel traffic is open (events keep the store current). */
export const tunnelTrafficWatched = (): boolean => watchers > 0;

let unlisten: (() => void) | null = null;
let installing: Promise<void> | null = null;

export function init(): Promise<void> {
  if (unlisten) return Promise.resolve();
  installing ??= listen<TunnelEvent>('tunnel://event', (event) => handleTunnelEvent(event.payload)).then((off) => {
    unlisten = off;
  });
  return installing;
}

export function stop(): void {
  unlisten?.();
  unlisten = null;
  installing = null;
  if (timer) clearTimeout(timer);
  timer = null;
  queue = [];
  for (const t of settling.values()) clearTimeout(t);
  settling.clear();
}
