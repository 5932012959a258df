import { cancelHttpRequest } from '@/platform/nativeHttp';
import { syncApi } from './api';
import { listen } from '@/platform/events';
import { settingsService } from '@/services/settingsService';
import {
  ClientOutdatedError,
  discardServerDrafts,
  getOwnDrafts,
  getSyncChanges,
  getSyncSnapshot,
  getSyncStatus,
  publishDrafts,
  pushDrafts,
  readSyncLink,
  teamServerAccount,
  type PublishAnswer,
  type PublishedEntity,
  type PushedChange,
  type Resolution,
  type ServerRecord,
} from '@/services/teamServer';
import { useCompatStore } from '@/services/teamServerCompat';
import { showNotification } from '@/stores/useNotificationStore';
import { useRequestTabsStore } from '@/stores/requestTabs/useRequestTabsStore';
import { useWorkspaceStore } from '@/stores/useWorkspaceStore';
import { workbenchHooks } from '@/stores/workbenchHooks';
import { loadAccountWorkspaces, loadWorkspaceStores, reloadCollectionTree, reloadTabFromItem } from '@/features/collections';
import { useMockStore } from '@/features/mocks';
import { entityKey, useSyncStatusStore, useUnpushedStore, type SyncConflict } from './useSyncStatusStore';

// The UI's half of team sync. It decides when the native outbox is pushed,
// when drafts are published and when published changes are pulled, and what
// the open tabs and the status views make of the answers. All bookkeeping of
// the outbox and of published versions is the native sync commands'.

export const POLL_INTERVAL_MS = 20_000;
export const PUSH_BATCH = 200;
export const PULL_PAGE = 500;
export const UNPUSHED_DEBOUNCE_MS = 400;
/** A save is pushed this long after its last data-changed event, so a burst of autosaves goes as one push. */
export const PUSH_AFTER_CHANGE_MS = 1_000;
/** The tab reload of the collections, which the conflict views use too. */
export { reloadTabFromItem };

const CURSOR_PREFIX = 'sync_cursor_';
const EPOCH_PREFIX = 'sync_epoch_';

interface PendingChange {
  entityType: string;
  entityId: string;
  action: string;
  payload: unknown;
  baseVersion: number;
  changedAt: number;
  rowIds: number[];
}
interface PendingDiscard {
  rowId: number;
  entityType: string;
  entityId: string;
}
interface ApplyOutcome {
  entityType: string;
  entityId: string;
  action: string;
  applied: boolean;
  skipped: boolean;
}

const status = () => useSyncStatusStore.getState();
const activeWorkspace = () => useWorkspaceStore.getState().activeWorkspaceId;

/**
 * The `myUserId` argument: the account's id on the server, left out when
 * unknown; the native side then refuses the call ("missing field `myUserId`")
 * and the caller reports that as it reports any failed call.
 */
function me(): { myUserId: string } {
  const id = teamServerAccount()?.ssoUserId;
  return (id ? { myUserId: id } : {}) as { myUserId: string };
}

let syncGeneration = 0;
let transientError = false;
const queues = new Map<string, Promise<unknown>>();

/** Runs push and publish of one workspace one after another; the caller gets its own result. */
export function runInWorkspaceQueue<T>(workspaceId: string, op: () => Promise<T>): Promise<T> {
  const prev = queues.get(workspaceId) ?? Promise.resolve();
  const run = prev.then(op, op);
  const tail = run.catch(() => undefined);
  queues.set(workspaceId, tail);
  void tail.then(() => {
    if (queues.get(workspaceId) === tail) queues.delete(workspaceId);
  });
  return run;
}

export function isSyncPaused(): boolean {
  const state = useCompatStore.getState().getState(teamServerAccount()?.id);
  return state === 'client_outdated' || state === 'server_outdated';
}

const NETWORK_HINTS = ['error sending request', 'connection refused', 'connection reset', 'connection closed', 'dns error', 'timed out', 'operation timed out', 'failed to fetch', 'network'];

export function friendlySyncError(error: unknown): string {
  const text = error instanceof Error ? error.message : String(error);
  const lower = text.toLowerCase();
  return NETWORK_HINTS.some((h) => lower.includes(h)) ? 'Can\u2019t reach the server. Retrying automatically\u2026' : text;
}

class Stale extends Error {}

/** The account has no session the server would take: signed out, or its session ended and awaits a new sign-in. */
function withoutSession(): boolean {
  const account = teamServerAccount();
  return !account?.accessToken || !!account.needsReauth;
}

// A refusal while there is no session to send says the user is to sign in (the sign-in screen says so),
// not that sync fails; reported, it would stay on the workbench after the sign-in until the next poll,
// which pulls with the new session.
const refusedForNoSession = (err: unknown) => withoutSession() && /\bfailed \(401\)/.test(err instanceof Error ? err.message : String(err));

/** A guard for one operation: ends it once the account or generation moved on. */
function guard(withAccount: boolean) {
  const gen = syncGeneration;
  const account = teamServerAccount()?.id ?? null;
  return () => {
    if (gen !== syncGeneration || (withAccount && (teamServerAccount()?.id ?? null) !== account)) throw new Stale();
  };
}

async function readCursor(serverWorkspace: string): Promise<number> {
  const v = Number.parseInt((await settingsService.getSetting(CURSOR_PREFIX + serverWorkspace)) ?? '', 10);
  return Number.isNaN(v) ? 0 : v;
}
async function readEpoch(serverWorkspace: string): Promise<number | undefined> {
  const raw = await settingsService.getSetting(EPOCH_PREFIX + serverWorkspace);
  const v = raw === null ? Number.NaN : Number(raw);
  return Number.isFinite(v) ? v : undefined;
}
export async function storeCursorAndEpoch(serverWorkspace: string, latestSeq: unknown, epoch: unknown): Promise<void> {
  if (typeof latestSeq === 'number' && Number.isFinite(latestSeq)) await settingsService.setSetting(CURSOR_PREFIX + serverWorkspace, String(latestSeq));
  if (typeof epoch === 'number' && Number.isFinite(epoch)) await settingsService.setSetting(EPOCH_PREFIX + serverWorkspace, String(epoch));
}

export async function refreshConflicts(localWorkspace: string): Promise<void> {
  const list = (await (syncApi.conflictsList({ workspaceId: localWorkspace, ...me() }) as Promise<SyncConflict[]>)) ?? [];
  if (activeWorkspace() === localWorkspace || activeWorkspace() === null) status().setConflicts(list);
}

const refreshUnpushed = (localWorkspace: string) => useUnpushedStore.getState().refresh(localWorkspace).catch(() => {});

const toWire = (c: PendingChange): PushedChange => ({
  entityType: c.entityType,
  entityId: c.entityId,
  action: c.action,
  payload: c.payload,
  baseVersion: c.baseVersion,
  changedAt: new Date(c.changedAt).toISOString(),
});

/** A JSON value with its object keys in order and a payload's version number left out, for comparing. */
function canonical(value: unknown, top = true): string {
  if (Array.isArray(value)) return `[${value.map((v) => canonical(v, false)).join(',')}]`;
  if (value && typeof value === 'object') {
    const entries = Object.entries(value as Record<string, unknown>)
      .filter(([k, v]) => v !== undefined && !(top && k === 'version'))
      .sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
    return `{${entries.map(([k, v]) => `${JSON.stringify(k)}:${canonical(v, false)}`).join(',')}}`;
  }
  return JSON.stringify(value ?? null);
}

/**
 * The server keeps one draft per user and entity, so the same account pushing
 * from another device replaces this device's draft there. Before a publish,
 * the drafts of this device that the server no longer holds as they are go up
 * again: what is published is then this device's own, and a version the other
 * device published meanwhile comes back as a conflict instead of a silent success.
 */
async function repushReplacedDrafts(localWorkspace: string, serverWorkspace: string, check: () => void): Promise<void> {
  const mine = (await (syncApi.changelogUnpublished(localWorkspace) as Promise<PendingChange[]>)) ?? [];
  check();
  if (mine.length === 0) return;
  const held = new Map((await getOwnDrafts(serverWorkspace)).map((d) => [entityKey(String(d.entityType), String(d.entityId)), d]));
  check();
  const replaced = mine.filter((c) => {
    const d = held.get(entityKey(c.entityType, c.entityId));
    if (!d) return true;
    if ((d.action === 'deleted') !== (c.action === 'deleted')) return true;
    return canonical(d.payload) !== canonical(c.payload);
  });
  for (let at = 0; at < replaced.length; at += PUSH_BATCH) {
    await pushDrafts(serverWorkspace, replaced.slice(at, at + PUSH_BATCH).map(toWire));
    check();
  }
}

/**
 * A publish whose answer was lost on the way back is stored on the server all the same; its retry then
 * meets this device's own versions there as conflicts. A server copy written by this user with the very
 * payload this device holds as its draft is that publish, not a conflict: it is taken as published at the
 * server's version, and the drafts the retry sent up again for it are dropped on the server (a "server"
 * resolution publishes nothing), so nothing is published twice.
 */
async function settleOwnPublish(localWorkspace: string, serverWorkspace: string, message: string, answer: PublishAnswer): Promise<PublishAnswer> {
  const myId = teamServerAccount()?.ssoUserId;
  if (!myId || answer.conflicts.length === 0) return answer;
  const drafts = new Map(((await (syncApi.changelogUnpublished(localWorkspace) as Promise<PendingChange[]>)) ?? []).map((c) => [entityKey(c.entityType, c.entityId), c]));
  const own: PublishedEntity[] = [];
  for (const c of answer.conflicts) {
    const draft = drafts.get(entityKey(String(c.entityType), String(c.entityId)));
    const version = c.serverVersion;
    if (!draft || draft.action === 'deleted' || c.serverUpdatedBy !== myId) continue;
    if (c.reason !== 'already_exists' && c.reason !== 'version_mismatch') continue;
    if (typeof version !== 'number' || !(version > 0) || canonical(c.serverPayload) !== canonical(draft.payload)) continue;
    own.push({ entityType: draft.entityType, entityId: draft.entityId, version });
  }
  if (own.length === 0) return answer;
  const settled = await publishDrafts(
    serverWorkspace,
    message,
    own.map((p) => ({ entityType: p.entityType, entityId: p.entityId, choice: 'server' })),
  );
  const ownKeys = new Set(own.map((p) => entityKey(p.entityType, p.entityId)));
  return {
    published: [...answer.published, ...settled.published, ...own],
    conflicts: settled.conflicts.filter((c) => !ownKeys.has(entityKey(String(c.entityType), String(c.entityId)))),
  };
}

async function pushSteps(localWorkspace: string, serverWorkspace: string, check: () => void): Promise<void> {
  if (isSyncPaused()) {
    status().setStatus('paused');
    return;
  }
  await refreshConflicts(localWorkspace).catch(() => {});
  check();
  try {
    const discards = (await (syncApi.pendingDiscards({ workspaceId: localWorkspace }) as Promise<PendingDiscard[]>)) ?? [];
    check();
    const changes = (await (syncApi.unpushed({ workspaceId: localWorkspace }) as Promise<PendingChange[]>)) ?? [];
    check();
    if (discards.length === 0 && changes.length === 0) return;
    status().setStatus('pushing');
    for (const d of discards) {
      await discardServerDrafts(serverWorkspace, d.entityType, d.entityId);
      check();
      await syncApi.markPushed({ ids: [d.rowId] });
      check();
    }
    for (let at = 0; at < changes.length; at += PUSH_BATCH) {
      const slice = changes.slice(at, at + PUSH_BATCH);
      const answer = await pushDrafts(serverWorkspace, slice.map(toWire));
      check();
      await syncApi.markPushed({ ids: slice.flatMap((c) => c.rowIds) });
      check();
      if (typeof answer.draftCount === 'number') status().setDraftCount(answer.draftCount);
    }
    status().setStatus('synced');
  } catch (err) {
    if (err instanceof Stale) throw err;
    transientError = false;
    status().setStatus('error', { error: friendlySyncError(err) });
    throw err;
  }
}

export function pushWorkspace(localWorkspace: string, serverWorkspace: string): Promise<void> {
  const check = guard(true);
  return runInWorkspaceQueue(localWorkspace, async () => {
    try {
      await pushSteps(localWorkspace, serverWorkspace, check);
    } catch (err) {
      if (err instanceof Stale) return;
      throw err;
    }
  });
}

export async function pushIfLinked(localWorkspace: string): Promise<void> {
  try {
    const link = await readSyncLink(localWorkspace);
    if (link) await pushWorkspace(localWorkspace, link);
  } finally {
    await refreshUnpushed(localWorkspace);
  }
}

/** A publish the user cancelled: nothing of the outbox was marked, and it waits for the next publish. */
export class PublishCancelled extends Error {
  constructor() {
    super('Publish cancelled. Nothing was lost: your changes stay in the outbox and go with the next publish.');
  }
}
const cancelledPublishes = new Set<string>();

/** Ends the wait for the publish request named `requestId`; its publishWorkspace rejects with PublishCancelled. */
export function cancelPublish(requestId: string): void {
  cancelledPublishes.add(requestId);
  cancelHttpRequest(requestId).catch(() => {});
}

export function publishWorkspace(
  localWorkspace: string,
  serverWorkspace: string,
  message: string,
  resolutions?: Resolution[],
  requestId?: string,
): Promise<PublishAnswer> {
  const check = guard(true);
  const cancelled = () => requestId !== undefined && cancelledPublishes.delete(requestId);
  return runInWorkspaceQueue(localWorkspace, async () => {
    if (isSyncPaused()) {
      status().setStatus('paused');
      throw new Error('Sync is paused for this account \u2014 see the sync status banner.');
    }
    try {
      await pushSteps(localWorkspace, serverWorkspace, check);
      await repushReplacedDrafts(localWorkspace, serverWorkspace, check);
    } catch (err) {
      if (err instanceof Stale) throw new Error('The account changed while publishing.');
      if (cancelled()) {
        status().setStatus('idle');
        throw new PublishCancelled();
      }
      status().setStatus('error', { error: friendlySyncError(err) });
      throw err;
    }
    if (cancelled()) {
      status().setStatus('idle');
      throw new PublishCancelled();
    }
    status().setStatus('publishing');
    try {
      const uptoRowId = await (syncApi.maxPushedRowId({ workspaceId: localWorkspace }) as Promise<number>);
      const answer = await settleOwnPublish(localWorkspace, serverWorkspace, message, await publishDrafts(serverWorkspace, message, resolutions, requestId));
      const versioned = answer.published.filter((p) => p.version > 0);
      const deleted = answer.published.filter((p) => !(p.version > 0));
      if (versioned.length) {
        await syncApi.markPublished({
          workspaceId: localWorkspace,
          entities: versioned.map((p) => ({ entityType: p.entityType, entityId: p.entityId, version: p.version })),
          uptoRowId,
        });
      }
      for (const p of deleted) {
        await syncApi.markPublishedDeleted({ workspaceId: localWorkspace, entityType: p.entityType, entityId: p.entityId });
      }
      const unpublished = (await (syncApi.changelogUnpublished(localWorkspace) as Promise<unknown[]>)) ?? [];
      status().setDraftCount(unpublished.length);
      await refreshUnpushed(localWorkspace);
      if (answer.conflicts.length) {
        await syncApi.recordServerConflicts({ workspaceId: localWorkspace, conflicts: answer.conflicts, ...me() });
      }
      await refreshConflicts(localWorkspace);
      status().setStatus(answer.conflicts.length ? 'conflict' : 'synced');
      return answer;
    } catch (err) {
      if (cancelled()) {
        status().setStatus('idle');
        throw new PublishCancelled();
      }
      status().setStatus('error', { error: friendlySyncError(err) });
      throw err;
    }
  });
}

export async function pullWorkspace(localWorkspace: string, serverWorkspace: string): Promise<void> {
  const check = guard(true);
  try {
    const st = await getSyncStatus(serverWorkspace);
    check();
    const cursor = await readCursor(serverWorkspace);
    const storedEpoch = await readEpoch(serverWorkspace);
    check();
    const epochChanged = storedEpoch !== undefined && typeof st.epoch === 'number' && st.epoch !== storedEpoch;
    if (!(st.latestSeq > cursor) && !epochChanged) {
      if (typeof st.draftCount === 'number') status().setDraftCount(st.draftCount);
      return;
    }
    const answer = await getSyncChanges(serverWorkspace, cursor, PULL_PAGE, typeof st.epoch === 'number' ? st.epoch : undefined);
    check();
    let imported = false;
    let outcomes: ApplyOutcome[] = [];
    const incoming = answer.resetRequired === true || answer.changes.length > 0;
    // Edits still waiting for their autosave become drafts first, so a server change meets them as a conflict
    // instead of being read back over them.
    if (incoming) await workbenchHooks.flushAutosaves().catch(() => {});
    check();
    if (answer.resetRequired === true) {
      await pushWorkspace(localWorkspace, serverWorkspace);
      check();
      const snapshot = await getSyncSnapshot(serverWorkspace);
      check();
      await syncApi.importSnapshot({ workspaceId: localWorkspace, snapshot });
      imported = true;
    } else if (answer.changes.length) {
      outcomes = (await (syncApi.applyPublished({ workspaceId: localWorkspace, changes: answer.changes, ...me() }) as Promise<ApplyOutcome[]>)) ?? [];
    }
    check();
    await storeCursorAndEpoch(serverWorkspace, answer.latestSeq, typeof answer.epoch === 'number' ? answer.epoch : st.epoch);
    if (imported || outcomes.length) await reloadWorkspaceView();
    check();
    await refreshConflicts(localWorkspace);
    if (outcomes.length) {
      await applyOutcomeToTabs(outcomes);
      notifyPublishes(answer.changes);
    }
    if (typeof st.draftCount === 'number') status().setDraftCount(st.draftCount);
  } catch (err) {
    if (err instanceof Stale) return;
    throw err;
  }
}

export async function pullAndReport(localWorkspace: string, serverWorkspace: string): Promise<void> {
  try {
    await pullWorkspace(localWorkspace, serverWorkspace);
    if (transientError) {
      transientError = false;
      if (status().status === 'error') status().setStatus('synced');
    }
  } catch (err) {
    if (err instanceof ClientOutdatedError) {
      status().setStatus('paused', { error: err.message });
      return;
    }
    if (refusedForNoSession(err)) return;
    transientError = true;
    status().setStatus('error', { error: friendlySyncError(err) });
  }
}

export async function pullOwnDrafts(localWorkspace: string, serverWorkspace: string): Promise<void> {
  const check = guard(false);
  try {
    const drafts = await getOwnDrafts(serverWorkspace);
    check();
    if (drafts.length) {
      await workbenchHooks.flushAutosaves().catch(() => {});
      check();
      await syncApi.applyAuthorDrafts({ workspaceId: localWorkspace, drafts, ...me() });
      check();
      // Only a change of the local tables is worth a reload, which also forgets what was unsaved.
      await reloadWorkspaceView();
    }
    await refreshConflicts(localWorkspace);
  } catch (err) {
    if (err instanceof Stale) return;
    throw err;
  }
}

export async function pollTick(): Promise<void> {
  if (isSyncPaused()) {
    status().setStatus('paused');
    return;
  }
  const ws = activeWorkspace();
  if (!ws) return;
  const link = await readSyncLink(ws).catch(() => null);
  if (link) await pullAndReport(ws, link);
}

export async function onWorkspaceActivated(localWorkspace: string): Promise<void> {
  await refreshUnpushed(localWorkspace);
  const link = await readSyncLink(localWorkspace).catch(() => null);
  if (!link) {
    status().setDraftCount(0);
    status().setConflicts([]);
    return;
  }
  try {
    await refreshConflicts(localWorkspace);
  } catch {
    // the pulls below refresh them again
  }
  try {
    await pullOwnDrafts(localWorkspace, link);
  } catch (err) {
    if (refusedForNoSession(err)) return;
    transientError = true;
    status().setStatus('error', { error: friendlySyncError(err) });
  }
  await pullAndReport(localWorkspace, link);
}

export async function reloadWorkspaceView(): Promise<void> {
  await reloadCollectionTree();
  const ws = activeWorkspace();
  if (ws) await loadWorkspaceStores(ws);
}

/** The mock whose loaded scenario list holds the scenario; a scenario of a mock never opened is in none. */
function mockOfScenario(scenarioId: string): string | undefined {
  const lists = useMockStore.getState().scenariosByMockId;
  return Object.keys(lists).find((mockId) => lists[mockId]?.some((s) => s.id === scenarioId));
}

export async function applyOutcomeToTabs(outcomes: ApplyOutcome[]): Promise<void> {
  const applied = outcomes.filter((o) => o.applied);
  if (applied.some((o) => o.entityType === 'workspace')) {
    await loadAccountWorkspaces(teamServerAccount()?.id ?? null).catch(() => {});
  }
  for (const o of applied) {
    const tabs = useRequestTabsStore.getState();
    if (o.entityType === 'item') {
      const tab = tabs.tabs.find((t) => t.collectionId === o.entityId);
      if (!tab) continue;
      if (tabs.dirtyTabIds[tab.id]) tabs.markTabStale(tab.id);
      else if (o.action === 'deleted') tabs.removeTab(tab.id);
      else await reloadTabFromItem(tab.id).catch(() => {});
    } else if (o.entityType === 'mock' || o.entityType === 'mock_scenario') {
      const mockId = o.entityType === 'mock' ? o.entityId : mockOfScenario(o.entityId);
      const tab = mockId === undefined ? undefined : tabs.tabs.find((t) => t.kind === 'mock' && (t.meta as Record<string, unknown> | undefined)?.mockId === mockId);
      if (tab) tabs.markTabStale(tab.id);
    }
  }
}

export function notifyPublishes(changes: ServerRecord[]): void {
  const mine = teamServerAccount()?.ssoUserId;
  const groups = new Map<string, ServerRecord[]>();
  for (const c of changes) {
    if (typeof c.publishId !== 'string' || !c.publishId) continue;
    if (mine && c.actorId === mine) continue;
    const list = groups.get(c.publishId) ?? [];
    list.push(c);
    groups.set(c.publishId, list);
  }
  const conflicts = new Set(status().conflicts.map((c) => entityKey(c.entityType, c.entityId)));
  for (const list of groups.values()) {
    const first = list[0];
    const actor = typeof first.actorName === 'string' && first.actorName ? first.actorName : 'Someone';
    const message = typeof first.publishMessage === 'string' && first.publishMessage ? first.publishMessage : 'changes';
    const n = list.length;
    const warn = list.some((c) => conflicts.has(entityKey(String(c.entityType), String(c.entityId))));
    showNotification(`${actor} published \u201c${message}\u201d \u00b7 ${n} change${n === 1 ? '' : 's'}`, warn ? 'warning' : 'info');
  }
}

/** The server conflict of one entity, also after its draft is gone; null when there is none. */
export async function conflictInfo(localWorkspace: string, entityType: string, entityId: string): Promise<SyncConflict | null> {
  return (await (syncApi.conflictInfo({ workspaceId: localWorkspace, entityType, entityId, ...me() }) as Promise<SyncConflict | null>)) ?? null;
}

export async function keepMine(localWorkspace: string, entityType: string, entityId: string): Promise<void> {
  await syncApi.rebase({ workspaceId: localWorkspace, entityType, entityId });
  await refreshConflicts(localWorkspace);
}

export async function takeServer(localWorkspace: string, serverWorkspace: string, entityType: string, entityId: string, serverPayload: unknown, deleted: boolean): Promise<void> {
  await syncApi.adoptServer({ workspaceId: localWorkspace, entityType, entityId, serverPayload: serverPayload ?? null, deleted });
  await discardServerDrafts(serverWorkspace, entityType, entityId).catch(() => {});
  await refreshUnpushed(localWorkspace);
  await refreshConflicts(localWorkspace);
}

// Start-up, account switches and the data-changed events.
let started = false;
let unpushedTimer: ReturnType<typeof setTimeout> | null = null;
let pushTimer: ReturnType<typeof setTimeout> | null = null;

function onDataChanged(payload: { workspaceId?: string; entityType?: string; entityId?: string }) {
  const ws = activeWorkspace();
  if (!ws || payload.workspaceId !== ws) return;
  if (payload.entityType && payload.entityId) useUnpushedStore.getState().markPending(payload.entityType, payload.entityId);
  if (unpushedTimer) clearTimeout(unpushedTimer);
  unpushedTimer = setTimeout(() => {
    unpushedTimer = null;
    void useUnpushedStore.getState().refresh(activeWorkspace()).catch(() => {});
  }, UNPUSHED_DEBOUNCE_MS);
  if (pushTimer) clearTimeout(pushTimer);
  pushTimer = setTimeout(() => {
    pushTimer = null;
    const now = activeWorkspace();
    if (now) void pushIfLinked(now).catch(() => {});
  }, PUSH_AFTER_CHANGE_MS);
}

export async function startSyncEngine(): Promise<void> {
  if (started) return;
  started = true;
  await listen<{ workspaceId?: string; entityType?: string; entityId?: string }>('brevane://data-changed', (e) => onDataChanged(e.payload ?? {}));
  setInterval(() => void pollTick().catch(() => {}), POLL_INTERVAL_MS);
  let last = activeWorkspace();
  useWorkspaceStore.subscribe((s) => {
    if (s.activeWorkspaceId === last) return;
    last = s.activeWorkspaceId;
    if (last) void onWorkspaceActivated(last);
    else useUnpushedStore.getState().reset();
  });
  // The workspace made active by the start-up hydration is activated here, as every later one is.
  if (last && !isSyncPaused()) await onWorkspaceActivated(last).catch(() => {});
  else await pollTick().catch(() => {});
}

export function resetSyncEngine(): void {
  syncGeneration++;
  transientError = false;
  status().reset();
  useUnpushedStore.getState().reset();
}

/** Tests only. */
export function resetEngineForTests(): void {
  syncGeneration++;
  transientError = false;
  queues.clear();
  started = false;
}
