import {
  childrenOf,
  flushCollectionAutosaves,
  flushTabAutosaves,
  loadCollectionTree,
  reloadTabFromItem,
  subtreeIds,
  useCollectionStore,
  type CollectionNode,
} from '@/features/collections';
import { settingsFor } from '@/services/send';
import { listKindsWithSettings } from '@/stores/tabKinds/registry';
import { useRequestTabsStore } from '@/stores/requestTabs/useRequestTabsStore';
import { useUiStore } from '@/stores/useUiStore';
import { useWorkspaceStore } from '@/stores/useWorkspaceStore';
import { invalidArgs, notFound } from '../host/errors';

// The tree lookups and writing steps the tool families share. They work on
// the same tree store the sidebar draws, so a change shows at once.

const activeWorkspace = () => useWorkspaceStore.getState().activeWorkspaceId;

export async function workspaceNodes(workspaceId: string): Promise<CollectionNode[]> {
  if (workspaceId === activeWorkspace()) return useCollectionStore.getState().nodes;
  return loadCollectionTree(workspaceId);
}

export async function findTreeNode(id: string, expected?: 'folder' | 'request', workspaceId?: string): Promise<CollectionNode> {
  let node: CollectionNode | undefined;
  const ws = workspaceId ?? activeWorkspace();
  if (!workspaceId || workspaceId === activeWorkspace()) node = useCollectionStore.getState().getNode(id);
  if (!node && ws) node = (await loadCollectionTree(ws)).find((n) => n.id === id);
  if (!node) throw notFound(`No such node: ${id}`);
  if (expected && node.type !== expected) throw invalidArgs(`Node ${id} is a ${node.type}, expected ${expected}`);
  return node;
}

/** The names from the root collection down to the node. */
export function nodePath(nodeId: string, nodes: CollectionNode[]): string[] {
  const byId = new Map(nodes.map((n) => [n.id, n]));
  const out: string[] = [];
  const seen = new Set<string>();
  let at = byId.get(nodeId);
  while (at && !seen.has(at.id)) {
    seen.add(at.id);
    out.unshift(at.name);
    at = at.parentId ? byId.get(at.parentId) : undefined;
  }
  return out;
}

/** Writes the waiting autosaves first, so a tool never works on stale stored data. */
export async function flushPendingSaves(): Promise<void> {
  await flushCollectionAutosaves();
  await flushTabAutosaves();
}

export function upsertTreeNode(node: CollectionNode): void {
  if (!node.workspaceId || node.workspaceId !== activeWorkspace()) return;
  const store = useCollectionStore.getState();
  if (store.getNode(node.id)) store.updateNode(node.id, node);
  else store.addNode(node);
  useCollectionStore.getState().clearNodeDirty(node.id);
}

export async function syncOpenTab(requestId: string, change: 'updated' | 'deleted'): Promise<void> {
  const tabs = useRequestTabsStore.getState();
  for (const tab of tabs.tabs.filter((t) => t.collectionId === requestId)) {
    if (useRequestTabsStore.getState().dirtyTabIds[tab.id]) useRequestTabsStore.getState().markTabStale(tab.id);
    else if (change === 'deleted') useRequestTabsStore.getState().removeTab(tab.id);
    else await reloadTabFromItem(tab.id).catch(() => {});
  }
}

export async function removeTreeSubtree(nodeId: string, workspaceId: string | null | undefined): Promise<number> {
  if (workspaceId && workspaceId !== activeWorkspace()) return 1;
  const store = useCollectionStore.getState();
  if (!store.getNode(nodeId)) return 0;
  const ids = subtreeIds(store.nodes, nodeId);
  for (const id of ids) if (store.getNode(id)?.type === 'request') await syncOpenTab(id, 'deleted');
  for (const id of ids) useUiStore.getState().removeCollectionTab(`collection:${id}`);
  useCollectionStore.getState().removeNode(nodeId);
  return ids.size;
}

export const siblingsCount = (nodes: CollectionNode[], parentId: string | null) => childrenOf(nodes, parentId).length;

/** The request kinds that have settings, in the order of the create menu. */
export function kindsWithSettings(): string[] {
  const listed = listKindsWithSettings().map((k) => k.kind);
  return listed.length ? listed : ['http', 'graphql', 'grpc', 'websocket', 'mqtt'].filter((k) => settingsFor(k).length > 0);
}

const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v);

export function validateSettingsOverrides(kind: string, overrides: Record<string, unknown>): Record<string, unknown> | undefined {
  const defs = settingsFor(kind);
  if (defs.length === 0) throw invalidArgs(`Kind "${kind}" has no request settings.`);
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(overrides)) {
    const def = defs.find((d) => d.key === key);
    if (!def) throw invalidArgs(`Unknown setting "${kind}.${key}". Valid keys: ${defs.map((d) => d.key).join(', ')}`);
    if (value === null || value === undefined) continue;
    const subject = `${kind}.${key}`;
    const values = (def.options ?? []).map((o) => o.value);
    switch (def.type) {
      case 'boolean':
        if (typeof value !== 'boolean') throw invalidArgs(`${subject} must be a boolean`);
        break;
      case 'number':
        if (typeof value !== 'number' || !Number.isFinite(value)) throw invalidArgs(`${subject} must be a number`);
        if (typeof def.min === 'number' && value < def.min) throw invalidArgs(`${subject} must be >= ${def.min}`);
        if (typeof def.max === 'number' && value > def.max) throw invalidArgs(`${subject} must be <= ${def.max}`);
        break;
      case 'text':
        if (typeof value !== 'string') throw invalidArgs(`${subject} must be a string`);
        break;
      case 'select':
        if (typeof value !== 'string' || !values.includes(value)) throw invalidArgs(`${subject} must be one of ${values.join(', ')}`);
        break;
      case 'multiselect':
        if (!Array.isArray(value) || !value.every((v) => typeof v === 'string' && values.includes(v)))
          throw invalidArgs(`${subject} must be an array of ${values.join(', ')}`);
        break;
    }
    const own = def.validate?.(value);
    if (own) throw invalidArgs(own);
    out[key] = value;
  }
  return Object.keys(out).length ? out : undefined;
}

export function validateSettingsMap(map: Record<string, unknown>): Record<string, Record<string, unknown>> | undefined {
  const out: Record<string, Record<string, unknown>> = {};
  for (const [kind, value] of Object.entries(map)) {
    if (value === null) continue;
    if (!isObject(value)) throw invalidArgs(`settings.${kind} must be an object of setting overrides`);
    const checked = validateSettingsOverrides(kind, value);
    if (checked) out[kind] = checked;
  }
  return Object.keys(out).length ? out : undefined;
}
