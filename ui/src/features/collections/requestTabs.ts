import { getTabSaveHandler, useRequestTabsStore } from '@/stores/requestTabs/useRequestTabsStore';
import type { RequestTab } from '@/stores/requestTabs/model';
import { getTabKind, isRequestKind } from '@/stores/tabKinds/registry';
import { useUiStore } from '@/stores/useUiStore';
import { useWorkspaceStore } from '@/stores/useWorkspaceStore';
import { setWorkbenchHooks, type SaveAnswer } from '@/stores/workbenchHooks';
import { flushCollectionAutosaves } from './collectionAutosave';
import { itemService } from './itemService';
import { buildItemFromTab, itemToTabFields, savableToCollection, type CollectionNode } from './model/itemData';
import { childrenOf } from './model/tree';
import { useCollectionStore } from './useCollectionStore';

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
  const store = useCollectionStore.getState();
  const itemId = tab.collectionId!;
  const node = store.getNode(itemId);
  const parent = node ? node.parentId : (parentId ?? null);
  const workspaceId = node?.workspaceId ?? useWorkspaceStore.getState().activeWorkspaceId;
  const sortOrder = node ? node.sortOrder : childrenOf(store.nodes, parent).length;
  const args = buildItemFromTab(tab, parent, itemId, workspaceId, sortOrder);
  await itemService.saveItem(args);
  const method = isRequestKind(args.kind) && tab.method?.trim() ? tab.method.trim().toUpperCase() : undefined;
  if (!node) {
    store.addNode({ id: itemId, parentId: parent, workspaceId, name: args.name, sortOrder, type: 'request', tabKind: args.kind, method });
  } else {
    store.updateNode(itemId, { name: args.name, tabKind: args.kind, method });
    store.clearNodeDirty(itemId);
  }
}

/** Saves an unbound tab as a new item in a folder. */
export async function saveTabIntoFolder(tabId: string, folderId: string): Promise<void> {
  const tab = tabs().tabs.find((t) => t.id === tabId);
  if (!tab) return;
  const itemId = crypto.randomUUID();
  await saveTabToItem({ ...tab, collectionId: itemId }, folderId);
  tabs().setTabCollectionId(tabId, itemId);
}

async function saveTab(tabId: string): Promise<SaveAnswer> {
  const tab = tabs().tabs.find((t) => t.id === tabId);
  if (!tab) return 'cancelled';
  if (!tab.collectionId) return savableToCollection(tab.kind) ? 'needs-collection' : 'cancelled';
  try {
    await saveTabToItem(tab);
    const now = tabs().tabs.find((t) => t.id === tabId);
    // Only what was written counts as saved; a change made meanwhile stays marked.
    if (now === tab || (now && JSON.stringify(now) === JSON.stringify(tab))) tabs().clearTabDirty(tabId);
    unsaved.delete(tabId);
    return 'saved';
  } catch (err) {
    console.error('Failed to save tab:', err);
    unsaved.add(tabId);
    throw err;
  }
}

export const TAB_AUTOSAVE_MS = 600;
const timers = new Map<string, ReturnType<typeof setTimeout>>();
const running = new Map<string, Promise<unknown>>();
const unsaved = new Set<string>();

function scheduleTabSave(id: string, delay = TAB_AUTOSAVE_MS) {
  clearTimeout(timers.get(id));
  timers.set(
    id,
    setTimeout(() => {
      timers.delete(id);
      void runTabSave(id, 0);
    }, delay),
  );
}

function runTabSave(id: string, attempt: number): Promise<unknown> {
  const prev = running.get(id) ?? Promise.resolve();
  const next = prev.then(async () => {
    if (!tabs().dirtyTabIds[id]) return;
    const tab = tabs().tabs.find((t) => t.id === id);
    if (!tab?.collectionId || tab.meta?.unsupportedDataVersion) return;
    try {
      await saveTab(id);
    } catch {
      if (!timers.has(id)) scheduleTabSave(id, Math.min(1000 * 2 ** attempt, 30_000));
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
    const before = new Map(prev.tabs.map((t) => [t.id, t]));
    for (const t of s.tabs)
      if (s.dirtyTabIds[t.id] && t.collectionId && (!prev.dirtyTabIds[t.id] || before.get(t.id) !== t)) scheduleTabSave(t.id);
  });
}

export async function flushTabAutosaves(): Promise<void> {
  const ids = [...timers.keys()];
  for (const id of ids) clearTimeout(timers.get(id));
  timers.clear();
  for (const id of ids) await runTabSave(id, 0);
}

/** Hooks the shell's save, revert and flush to the item store. */
export function installCollectionHooks(): void {
  setWorkbenchHooks({
    saveTab: async (tabId) => {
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
      try {
        return await saveTab(tabId);
      } catch {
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
