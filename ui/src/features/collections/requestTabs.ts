import { useMemo } from 'react';
import { getTabSaveHandler, useRequestTabsStore } from '@/stores/requestTabs/useRequestTabsStore';
import type { RequestTab } from '@/stores/requestTabs/model';
import { getTabKind, isRequestKind } from '@/stores/tabKinds/registry';
import { useUiStore } from '@/stores/useUiStore';
import { useWorkspaceStore } from '@/stores/useWorkspaceStore';
import { setWorkbenchHooks, type SaveAnswer } from '@/stores/workbenchHooks';
import { showNotification } from '@/stores/useNotificationStore';
import { registerTabMarks, type TabMarks } from '@/stores/tabMarks';
import { flushCollectionAutosaves, saveNode, useNodeSaveStatusStore, writeInTurn } from './collectionAutosave';
import { itemService } from './itemService';
import { buildItemFromTab, itemToTabFields, savableToCollection, type CollectionNode } from './model/itemData';
import { childrenOf, nodeSnapshot, nodesAlikeIn, snapshotsEqual } from './model/tree';
import { saveRetries } from './saveRetry';
import { saveSyncHooks } from './saveSync';
import { useCollectionStore, writeCollectionsCloseRecord } from './useCollectionStore';
import { useServerConflictStore } from './useServerConflictStore';

// The road between tree nodes and editor tabs: opening a saved item in a
// tab, saving a tab into its item, and the tab autosave.

const tabs = () => useRequestTabsStore.getState();

export async function openRequestNode(node: CollectionNode): Promise<string> {
  useUiStore.getState().setActiveView('request');
  const open = tabs().tabs.find((t) => t.collectionId === node.id);
  if (open) {
    tabs().setActiveTab(open.id);
    return open.id;
  }
  let fields;
  try {
    const item = await itemService.getItem(node.id);
    fields = item
      ? itemToTabFields(item, node)
      : { kind: node.tabKind || 'http', name: node.name, collectionId: node.id, method: node.method || 'GET' };
  } catch {
    fields = { kind: node.tabKind || 'http', name: node.name, collectionId: node.id, method: node.method || 'GET' };
  }
  const again = tabs().tabs.find((t) => t.collectionId === node.id);
  if (again) {
    tabs().setActiveTab(again.id);
    return again.id;
  }
  return tabs().openTab(fields);
}

/** Writes a tab into its item and brings its tree node along (name, method, kind). */
export async function saveTabToItem(tab: RequestTab, parentId?: string | null): Promise<void> {
  const store = () => useCollectionStore.getState();
  const itemId = tab.collectionId!;
  // The item's place is taken from the node once the writes ahead of this
  // one have ended: a move made while they ran is written, not undone.
  let place = placeOf(store().getNode(itemId), parentId);
  let args = buildItemFromTab(tab, place.parentId, itemId, place.workspaceId, place.sortOrder);
  await writeInTurn(itemId, async () => {
    place = placeOf(store().getNode(itemId), parentId);
    args = buildItemFromTab(tab, place.parentId, itemId, place.workspaceId, place.sortOrder);
    await itemService.saveItem(args);
  });
  const { node, parentId: parent, workspaceId, sortOrder } = place;
  const method = isRequestKind(args.kind) && tab.method?.trim() ? tab.method.trim().toUpperCase() : undefined;
  if (!node) {
    if (!store().getNode(itemId)) store().addNode({ id: itemId, parentId: parent, workspaceId, name: args.name, sortOrder, type: 'request', tabKind: args.kind, method });
    return;
  }
  store().updateNode(itemId, { name: args.name, tabKind: args.kind, method });
  // Only what was written counts as saved: a node moved while the write ran
  // stays marked, and its autosave writes it.
  const after = store().getNode(itemId);
  if (after && snapshotsEqual(nodeSnapshot(after), nodeSnapshot({ ...node, name: args.name, tabKind: args.kind, method }))) store().clearNodeDirty(itemId);
}

/** Where a tab's item goes: its node's place, or the end of `parentId` for a request not in the tree yet. */
function placeOf(node: CollectionNode | undefined, parentId?: string | null) {
  const parent = node ? node.parentId : (parentId ?? null);
  return {
    node,
    parentId: parent,
    workspaceId: node?.workspaceId ?? useWorkspaceStore.getState().activeWorkspaceId,
    sortOrder: node ? node.sortOrder : childrenOf(useCollectionStore.getState().nodes, parent).length,
  };
}

let savingNew = false;

/**
 * Saves an unbound tab as a new request in a folder (the folder picker's
 * answer; none does nothing, and a second pick while one is saving is
 * ignored). The item is written before the tab points at it, so a failed save
 * leaves the tab unbound with its unsaved mark. Afterwards the rest of the
 * folder's collection is brought up to date: each node of it still marked
 * unsaved is written now, which clears its mark (a failed one stays marked
 * and is tried again).
 */
export async function saveTabIntoFolder(tabId: string, folderId: string | null): Promise<void> {
  if (savingNew || !folderId) return;
  const tab = tabs().tabs.find((t) => t.id === tabId);
  if (!tab || !savableToCollection(tab.kind)) return;
  savingNew = true;
  try {
    const itemId = crypto.randomUUID();
    await saveTabToItem({ ...tab, collectionId: itemId }, folderId);
    tabs().setTabCollectionId(tabId, itemId);
    tabs().flushRequestTabsToStorage();
  } catch (err) {
    console.error('Failed to save request:', err);
    throw err;
  } finally {
    savingNew = false;
  }
  await saveCollectionOf(folderId);
}

/** Writes every node of the node's collection that is marked unsaved, one after another. */
async function saveCollectionOf(nodeId: string): Promise<void> {
  const store = useCollectionStore.getState();
  const root = store.getRootId(nodeId);
  if (!root) return;
  const dirty = store.nodes.filter((n) => store.dirtyNodeIds[n.id] && store.getRootId(n.id) === root).map((n) => n.id);
  for (const id of dirty) await saveNode(id);
}

/** Writes a bound tab into its item; the dirty mark goes only when nothing changed meanwhile. */
async function writeTab(tabId: string): Promise<void> {
  const tab = tabs().tabs.find((t) => t.id === tabId);
  if (!tab?.collectionId) return;
  await saveTabToItem(tab);
  tabRetries.succeeded(tabId);
  const now = tabs().tabs.find((t) => t.id === tabId);
  // Only what was written counts as saved; a change made meanwhile stays marked.
  if (now === tab || (now && JSON.stringify(now) === JSON.stringify(tab))) tabs().clearTabDirty(tabId);
}

/** Takes a tab's content from its stored item again; a tab without a loaded node is left alone. */
export async function reloadTabFromItem(tabId: string): Promise<void> {
  const tab = tabs().tabs.find((t) => t.id === tabId);
  if (!tab?.collectionId) return;
  const node = useCollectionStore.getState().getNode(tab.collectionId);
  if (!node) return;
  const item = await itemService.getItem(tab.collectionId);
  if (!item) return;
  tabs().updateTab(tabId, itemToTabFields(item, node));
  tabs().clearTabDirty(tabId);
}

/** After an explicit save: what waits is written, then the workspace syncs. */
async function flushAndSync(workspaceId: string, failure: string): Promise<void> {
  await flushTabAutosaves();
  await flushCollectionAutosaves();
  try {
    await saveSyncHooks.syncRun(workspaceId);
  } catch (err) {
    console.error(failure, err);
    showNotification(failure, 'error');
  }
}

/** The tree node of an item whose server version was taken: as stored now, or gone. */
async function refreshNodeFromItem(itemId: string): Promise<void> {
  const store = useCollectionStore.getState();
  const item = await itemService.getItem(itemId).catch(() => null);
  if (!item) {
    store.removeNode(itemId);
    return;
  }
  const node = store.getNode(itemId);
  if (!node) return;
  const method = typeof item.data?.method === 'string' && item.data.method.trim() ? item.data.method.trim().toUpperCase() : undefined;
  store.updateNode(itemId, { name: item.name, parentId: item.parentId, sortOrder: item.sortOrder, tabKind: item.kind, method });
  store.clearNodeDirty(itemId);
}

/**
 * The explicit save (Ctrl+S, the save event, "Save" of the close question).
 * A request that changed on the server since this copy was taken asks first.
 */
export async function saveTab(tabId: string): Promise<SaveAnswer> {
  const tab = tabs().tabs.find((t) => t.id === tabId);
  if (!tab) return 'cancelled';
  // Environment, vault and mock tabs save themselves.
  const handler = getTabSaveHandler(tabId);
  if (handler) {
    try {
      await handler();
      tabs().clearTabDirty(tabId);
    } catch (err) {
      console.error('Failed to save tab:', err);
    }
    return 'saved';
  }
  if (!savableToCollection(tab.kind)) {
    tabs().clearTabDirty(tabId);
    return 'saved';
  }
  if (!tab.collectionId) return 'needs-collection';
  const ws = useWorkspaceStore.getState().activeWorkspaceId;
  if (!ws) return 'cancelled';
  const itemId = tab.collectionId;
  const conflict =
    tabs().staleTabIds[tabId] || saveSyncHooks.holdsConflict(itemId) ? await saveSyncHooks.conflictInfo(ws, itemId) : null;
  if (!conflict) {
    await flushTabAutosaves();
    if (tabs().dirtyTabIds[tabId]) await writeTab(tabId);
    await flushAndSync(ws, 'Failed to sync request changes');
    return 'saved';
  }
  const answer = await useServerConflictStore.getState().ask(conflict);
  switch (answer) {
    case 'cancel':
      return 'cancelled';
    case 'save-as-new':
      return 'needs-collection';
    case 'overwrite': {
      const latest = tabs().tabs.find((t) => t.id === tabId);
      if (!latest?.collectionId) return 'cancelled';
      await saveTabToItem(latest);
      await saveSyncHooks.keepMine(ws, itemId);
      tabs().clearTabDirty(tabId);
      await flushAndSync(ws, 'Failed to sync request changes');
      return 'saved';
    }
    case 'use-server': {
      await saveSyncHooks.takeServer(ws, conflict);
      tabs().clearTabDirty(tabId);
      await saveSyncHooks.refreshUnpushed(ws).catch(() => {});
      if (conflict.reason === 'deleted_on_server') {
        tabs().removeTab(tabId);
        await refreshNodeFromItem(itemId);
      } else {
        await refreshNodeFromItem(itemId);
        await reloadTabFromItem(tabId);
      }
      return 'saved';
    }
  }
}

export const TAB_AUTOSAVE_MS = 600;
// A tab's pending save: its timer and when the save comes due. A key typed
// moves only the due time; the timer, when it fires early, waits out the rest,
// so a burst of keys sets one timer, not one per key.
const timers = new Map<string, ReturnType<typeof setTimeout>>();
const dueAt = new Map<string, { at: number; armedFor: number }>();
const running = new Map<string, Promise<unknown>>();
// A tab's failed autosave is tried again like a node's, and marked as not saved meanwhile.
const tabRetries = saveRetries();
export const useTabSaveStatusStore = tabRetries.useStatus;

function armTabSave(id: string, at: number) {
  clearTimeout(timers.get(id));
  dueAt.set(id, { at, armedFor: at });
  timers.set(
    id,
    setTimeout(
      () => {
        const due = dueAt.get(id);
        if (due && due.at > Date.now()) return armTabSave(id, due.at);
        timers.delete(id);
        dueAt.delete(id);
        void runTabSave(id);
      },
      Math.max(0, at - Date.now()),
    ),
  );
}

function scheduleTabSave(id: string, delay = TAB_AUTOSAVE_MS) {
  const at = Date.now() + delay;
  const due = dueAt.get(id);
  // A timer that fires at or before the new time waits out the rest itself.
  if (timers.has(id) && due && due.armedFor <= at) due.at = at;
  else armTabSave(id, at);
}

function cancelTabSave(id: string) {
  clearTimeout(timers.get(id));
  timers.delete(id);
  dueAt.delete(id);
}

function runTabSave(id: string): Promise<unknown> {
  const prev = running.get(id) ?? Promise.resolve();
  const next = prev.then(async () => {
    const tab = tabs().tabs.find((t) => t.id === id);
    // Closed, clean, unbound or unreadable: there is nothing left to save, nor to mark.
    if (!tabs().dirtyTabIds[id] || !tab?.collectionId || tab.meta?.unsupportedDataVersion) {
      tabRetries.succeeded(id);
      return;
    }
    try {
      await writeTab(id);
    } catch (err) {
      console.warn('[requestAutosave] Failed to autosave request tab:', err);
      const pause = tabRetries.failed(id, err);
      if (!timers.has(id)) scheduleTabSave(id, pause);
    }
  });
  running.set(id, next);
  void next.finally(() => {
    if (running.get(id) === next) running.delete(id);
  });
  return next;
}

let tabAutosaveStarted = false;
export function startTabAutosave(): void {
  if (tabAutosaveStarted) return;
  tabAutosaveStarted = true;
  useRequestTabsStore.subscribe((s, prev) => {
    if (s.tabs === prev.tabs && s.dirtyTabIds === prev.dirtyTabIds) return;
    // A key typed replaces one tab in place: the tab before is found at the same place, and a map
    // of the tabs before is made only when the tabs moved.
    let before: Map<string, RequestTab> | null = null;
    const was = (t: RequestTab, i: number) => (prev.tabs[i]?.id === t.id ? prev.tabs[i] : (before ??= new Map(prev.tabs.map((p) => [p.id, p]))).get(t.id));
    s.tabs.forEach((t, i) => {
      if (s.dirtyTabIds[t.id] && t.collectionId && (!prev.dirtyTabIds[t.id] || was(t, i) !== t)) {
        tabRetries.changed(t.id);
        scheduleTabSave(t.id);
      }
    });
    // A closed tab's mark and its retry go with it.
    if (s.tabs.length < prev.tabs.length) {
      const open = new Set(s.tabs.map((t) => t.id));
      for (const t of prev.tabs)
        if (!open.has(t.id)) {
          cancelTabSave(t.id);
          tabRetries.succeeded(t.id);
        }
    }
  });
}

/** Writes every tab with a pending autosave now, and waits for the writes already running. */
export async function flushTabAutosaves(): Promise<void> {
  const ids = [...timers.keys()];
  for (const id of ids) cancelTabSave(id);
  for (const id of ids) await runTabSave(id);
  await Promise.all([...running.values()]);
}

// The names by node id, kept while every name is as it was. A key typed
// replaces one node in place: a walk side by side with the last nodes finds
// every name the same without making the map again.
const NAMED = ['id', 'name'] as const;
let names: { nodes: CollectionNode[]; byId: Map<string, string> } | null = null;
function namesOf(nodes: CollectionNode[]): Map<string, string> {
  if (names?.nodes === nodes) return names.byId;
  const last = names?.nodes;
  if (last && nodesAlikeIn(last, nodes, NAMED)) {
    names = { nodes, byId: names!.byId };
    return names.byId;
  }
  const byId = new Map<string, string>();
  for (const n of nodes) if (!byId.has(n.id)) byId.set(n.id, n.name);
  const kept = names && names.byId.size === byId.size && [...byId].every(([id, name]) => names!.byId.get(id) === name);
  names = { nodes, byId: kept ? names!.byId : byId };
  return names.byId;
}

/** The tab bar's folder entries (the node's name, unsaved while the node is) and the failed saves of both. */
function useCollectionTabMarks(): TabMarks {
  // The names alone: a key typed into a folder's variables or description changes its node, not
  // what a chip shows, and draws the tab bar again only for the unsaved mark.
  const nodes = useCollectionStore((s) => namesOf(s.nodes));
  const dirty = useCollectionStore((s) => s.dirtyNodeIds);
  const nodeFailures = useNodeSaveStatusStore((s) => s.failed);
  const tabFailures = useTabSaveStatusStore((s) => s.failed);
  return useMemo(
    () => ({
      collectionName: (id: string) => nodes.get(id),
      collectionUnsaved: (id: string) => !!dirty[id],
      collectionNotSaved: (id: string) => nodeFailures[id],
      tabNotSaved: (tab: RequestTab) => tabFailures[tab.id],
    }),
    [nodes, dirty, nodeFailures, tabFailures],
  );
}

let hooksInstalled = false;
/** Hooks the shell's save, revert and flush to the item store. */
export function installCollectionHooks(): void {
  if (!hooksInstalled) {
    hooksInstalled = true;
    registerTabMarks(useCollectionTabMarks);
  }
  setWorkbenchHooks({
    saveTab: async (tabId) => {
      try {
        return await saveTab(tabId);
      } catch (err) {
        console.error('Failed to save tab:', err);
        showNotification(`Could not save: ${err instanceof Error ? err.message : String(err)}`, 'error');
        return 'cancelled';
      }
    },
    revertTab: async (tab) => {
      if (tab.collectionId) {
        const item = await itemService.getItem(tab.collectionId).catch(() => null);
        if (item) tabs().updateTab(tab.id, itemToTabFields(item, useCollectionStore.getState().getNode(tab.collectionId)));
      }
      tabs().clearTabDirty(tab.id);
    },
    flushAutosaves: async () => {
      await flushTabAutosaves();
      await flushCollectionAutosaves();
    },
    syncAfterSave: async () => {
      const ws = useWorkspaceStore.getState().activeWorkspaceId;
      if (ws) await saveSyncHooks.syncRun(ws);
    },
    writeCloseRecords: async () => {
      await writeCollectionsCloseRecord();
    },
  });
}

/** Renames the open tabs of a node with it. */
export function renameNodeTabs(nodeId: string, name: string) {
  for (const t of tabs().tabs) if (t.collectionId === nodeId) tabs().updateTab(t.id, { name });
}

export const kindBadge = (node: CollectionNode) => {
  const kind = node.tabKind || 'http';
  const b = getTabKind(kind).badge?.({ kind, method: node.method });
  return b ?? null;
};
