import { writeText as writeClipboardText } from '@/platform/clipboard';
import { useRequestTabsStore } from '@/stores/requestTabs/useRequestTabsStore';
import { useUiStore } from '@/stores/useUiStore';
import { showNotification } from '@/stores/useNotificationStore';
import { useWorkspaceStore } from '@/stores/useWorkspaceStore';
import { flushCollectionAutosaves, writeInTurn } from './collectionAutosave';
import { treeReady, whenTreeReady } from './hydration';
import { itemService } from './itemService';
import { flushTabAutosaves } from './requestTabs';
import { folderNodeToItem, type CollectionNode } from './model/itemData';
import { childrenOf, nodeSnapshot, subtreeIds } from './model/tree';
import { useCollectionStore } from './useCollectionStore';

// What the tree's toolbar and context menu do.

const store = () => useCollectionStore.getState();

/** Saves a folder node; its unsaved mark goes only when nothing changed while the save ran. */
function saveFolderRecord(id: string): Promise<void> {
  return writeInTurn(id, async () => {
    const node = store().getNode(id);
    if (!node) return;
    const saved = JSON.stringify(nodeSnapshot(node));
    await itemService.saveItem(folderNodeToItem(node));
    const now = store().getNode(id);
    // A rename made meanwhile stays marked, so the autosave still writes it.
    if (now && JSON.stringify(nodeSnapshot(now)) === saved) store().clearNodeDirty(id);
  });
}

/**
 * Stores a node just drawn in the tree. One the store did not take leaves the tree again, and the user
 * is told what was not stored and why: the tree shows only what the store holds.
 */
async function storeNewNode(id: string, what: string, write: () => Promise<void>): Promise<void> {
  try {
    await write();
  } catch (err) {
    console.error(`Failed to save ${what}:`, err);
    const name = store().getNode(id)?.name;
    store().removeNode(id);
    showNotification(`${what[0].toUpperCase()}${what.slice(1)}${name ? ` "${name}"` : ''} was not stored: ${errorText(err)}. Nothing was added.`, 'error');
  }
}

const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err));

export async function createCollection(): Promise<string> {
  // Made at once when it can be, so the node is there when this returns to its caller's next line.
  if (!treeReady()) await whenTreeReady();
  const id = store().addNode({
    parentId: null,
    name: 'New Collection',
    type: 'folder',
    sortOrder: topLevel().length,
    auth: { authType: 'none' },
  });
  await storeNewNode(id, 'the collection', () => saveFolderRecord(id));
  return id;
}

export async function createFolder(parentId?: string | null): Promise<string> {
  if (!treeReady()) await whenTreeReady();
  const parent = parentId !== undefined ? parentId : (topLevel()[0]?.id ?? null);
  const id = store().addNode({
    parentId: parent,
    name: 'New Folder',
    type: 'folder',
    sortOrder: childrenOf(store().nodes, parent).length,
    auth: { authType: 'inherit' },
  });
  if (parent && !useUiStore.getState().isCollectionExpanded(parent)) useUiStore.getState().toggleCollectionExpanded(parent);
  await storeNewNode(id, 'the folder', () => saveFolderRecord(id));
  return id;
}

/** The collections of the active workspace (all of them when none is active). */
export function topLevel(nodes = store().nodes): CollectionNode[] {
  const ws = useWorkspaceStore.getState().activeWorkspaceId;
  return childrenOf(nodes, null).filter((n) => !ws || !n.workspaceId || n.workspaceId === ws);
}

export async function duplicateNode(node: CollectionNode): Promise<string> {
  const name = `${node.name} (copy)`;
  const id = store().addNode({
    parentId: node.parentId,
    name,
    type: node.type,
    ...(node.method ? { method: node.method } : {}),
    ...(node.tabKind ? { tabKind: node.tabKind } : {}),
    sortOrder: childrenOf(store().nodes, node.parentId).length,
    ...(node.type === 'folder' ? { auth: { authType: 'inherit' } } : {}),
  });
  if (node.type === 'request') await storeNewNode(id, 'the copy', () => itemService.duplicateItem(node.id, id, node.parentId, name).then(() => undefined));
  else await storeNewNode(id, 'the copy', () => saveFolderRecord(id));
  return id;
}

export async function copyNode(node: CollectionNode): Promise<string> {
  let text = node.name;
  if (node.type === 'request') {
    try {
      const item = await itemService.getItem(node.id);
      const method = typeof item?.data?.method === 'string' ? item.data.method : '';
      const url = typeof item?.data?.url === 'string' ? item.data.url : '';
      if (method && url) text = `${method} ${url}`;
    } catch {
      // the name then
    }
  }
  await writeClipboardText(text);
  return text;
}

export function deleteQuestion(node: CollectionNode): { title: string; name: string; tail: string } {
  const below = subtreeIds(store().nodes, node.id).size - 1;
  const title = node.type === 'request' ? 'Delete request' : node.parentId === null ? 'Delete collection' : 'Delete folder';
  let tail = '';
  if (node.type === 'folder') {
    tail = ' with everything inside it';
    if (below > 0) tail += ` (${below} item${below === 1 ? '' : 's'})`;
  }
  return { title, name: node.name, tail: tail + '?' };
}

export async function deleteNodeTree(node: CollectionNode): Promise<void> {
  // The item store deletes what it holds under the node. A move into or out
  // of it not yet written would land on the wrong side of the delete (a
  // request just dragged in came back after a reload), and a request's save
  // still on its way would write the deleted item again: both go first.
  await flushTabAutosaves();
  await flushCollectionAutosaves();
  const ids = subtreeIds(store().nodes, node.id);
  try {
    await itemService.deleteItemSubtree(node.id);
  } catch (err) {
    console.error('Failed to delete collection from DB:', err);
    window.alert(`Failed to delete from the database.\n\n${err instanceof Error ? err.message : String(err)}`);
    return;
  }
  const tabs = useRequestTabsStore.getState();
  for (const t of [...tabs.tabs]) if (t.collectionId && ids.has(t.collectionId)) useRequestTabsStore.getState().removeTab(t.id);
  for (const id of ids) useUiStore.getState().removeCollectionTab(`collection:${id}`);
  store().removeNode(node.id);
}

/** Writes one value into a collection's variables and waits for the folder to be saved. */
export async function setCollectionVariable(rootId: string, name: string, value: string, options: { enable?: boolean } = {}): Promise<void> {
  const node = store().getNode(rootId);
  const key = name.trim();
  if (!node || !key) return;
  const list = [...(node.variables ?? [])];
  const at = list.findIndex((v) => (v.key ?? '').trim() === key);
  if (at >= 0) list[at] = { ...list[at], value, ...(options.enable ? { enabled: true } : {}) };
  else list.push({ key, value, sortOrder: list.length, enabled: true });
  store().updateNode(rootId, { variables: list });
  await saveFolderRecord(rootId);
}
