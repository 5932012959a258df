import { create, type StoreApi, type UseBoundStore } from 'zustand';
import { newId } from '@/components/keyValue/rows';
import { settingsService } from '@/services/settingsService';
import { isPlainObject, readStored, writeStored } from '@/stores/persisted';
import { useWorkspaceStore } from '@/stores/useWorkspaceStore';
import { provideCollectionTree, type CollectionTreeView } from '@/services/variables/sources';
import type { CollectionNode } from './model/itemData';
import {
  childrenOf,
  mergeAnswer,
  moveInTree,
  matchesSnapshot,
  nodeSnapshot,
  rootIdOf,
  subtreeIds,
  type NodeSnapshot,
} from './model/tree';

// The tree of the active workspace with what is unsaved in it, kept in local
// storage so a restart shows the tree at once and keeps unsaved edits.

export const COLLECTIONS_KEY = 'brevane-collections';
export const COLLECTIONS_VERSION = 3;

type Flags = Record<string, true>;

interface CollectionData {
  nodes: CollectionNode[];
  dirtyNodeIds: Flags;
  /**
   * The saved state of each dirty node. A node without one is as saved: its
   * saved state is the node itself, so a tree just loaded keeps no copies.
   */
  savedNodeStates: Record<string, NodeSnapshot>;
}

export interface CollectionStore extends CollectionData {
  loadNodes(nodes: CollectionNode[]): void;
  /**
   * Takes in the tree read from the item store, asked for when the tree was
   * `asked`: what changed here since then, and what is not saved yet, stays as
   * it is here (a user who edits while the answer is on its way, or whose last
   * edit was not written before a reload, keeps the edit); the rest is the
   * answer's.
   */
  takeAnswer(answer: CollectionNode[], asked: CollectionNode[]): void;
  addNode(node: Omit<CollectionNode, 'id'> & { id?: string }): string;
  updateNode(id: string, changes: Partial<CollectionNode>): void;
  removeNode(id: string): void;
  moveNode(id: string, newParentId: string | null, position: number): void;
  getChildren(parentId: string | null): CollectionNode[];
  getNode(id: string): CollectionNode | undefined;
  getRootId(id: string): string | null;
  clearCollectionDirty(id: string): void;
  clearAllCollectionDirty(): void;
  clearNodeDirty(id: string): void;
}

const EMPTY: CollectionData = { nodes: [], dirtyNodeIds: {}, savedNodeStates: {} };

/** The stored record read back; an older one keeps its nodes and only the dirty marks that still hold. */
export function normalizeCollectionState(state: unknown): CollectionData {
  if (!isPlainObject(state)) return { ...EMPTY, dirtyNodeIds: {}, savedNodeStates: {} };
  const nodes = (Array.isArray(state.nodes) ? state.nodes : []).filter(
    (n): n is CollectionNode => isPlainObject(n) && typeof n.id === 'string',
  );
  const storedSnaps = isPlainObject(state.savedNodeStates) ? state.savedNodeStates : {};
  const storedDirty = isPlainObject(state.dirtyNodeIds) ? state.dirtyNodeIds : {};
  const savedNodeStates: Record<string, NodeSnapshot> = {};
  const dirtyNodeIds: Flags = {};
  for (const n of nodes) {
    const snap = storedSnaps[n.id];
    if (!storedDirty[n.id] || !isPlainObject(snap) || matchesSnapshot(n, snap as NodeSnapshot)) continue;
    savedNodeStates[n.id] = snap as NodeSnapshot;
    dirtyNodeIds[n.id] = true;
  }
  return { nodes, dirtyNodeIds, savedNodeStates };
}

function readInitial(): CollectionData {
  try {
    const stored = readStored(COLLECTIONS_KEY);
    return stored ? normalizeCollectionState(stored.state) : { ...EMPTY };
  } catch {
    return { ...EMPTY };
  }
}

const without = <T,>(map: Record<string, T>, ids: Iterable<string>) => {
  const next = { ...map };
  for (const id of ids) delete next[id];
  return next;
};

export const useCollectionStore = create<CollectionStore>()((set, get) => {
  // The nodes by id, made once for a tree and kept up to date by the edits
  // of one node (a key typed): the variables of every field being drawn look
  // up their collection's root through it.
  let indexed: { nodes: CollectionNode[]; byId: Map<string, CollectionNode> } | null = null;
  const index = () => {
    const nodes = get().nodes;
    if (indexed?.nodes !== nodes) indexed = { nodes, byId: new Map(nodes.map((n) => [n.id, n])) };
    return indexed.byId;
  };
  /** Carries the index over to `nodes`, which differ from `before` in `node` alone (at its place). */
  const reindex = (before: CollectionNode[], nodes: CollectionNode[], old: CollectionNode, node: CollectionNode) => {
    if (indexed?.nodes !== before) return;
    // With the same id twice the map holds the last one; that case is made again.
    if (indexed.byId.get(old.id) !== old) indexed = null;
    else {
      indexed.byId.set(node.id, node);
      indexed.nodes = nodes;
    }
  };
  /**
   * The dirty marks after the nodes `changed` (each with what it was before):
   * a node is dirty while it differs from its saved state, which is taken when
   * it first changes. A node already dirty is compared with its saved state as
   * it stands, with no copy of it made on every key.
   */
  const remark = (nodes: CollectionNode[], changed: Iterable<[CollectionNode | undefined, CollectionNode]>, s: CollectionData): Partial<CollectionData> => {
    const dirty = { ...s.dirtyNodeIds };
    const snaps = { ...s.savedNodeStates };
    for (const [before, n] of changed) {
      const id = n.id;
      const kept = snaps[id];
      const snap = kept ?? nodeSnapshot(before ?? n);
      if (matchesSnapshot(n, snap)) {
        delete dirty[id];
        delete snaps[id];
      } else {
        dirty[id] = true;
        snaps[id] = snap;
      }
    }
    // A key typed into a node already unsaved leaves both as they were: kept, their readers do not draw again.
    const same = <T,>(a: Record<string, T>, b: Record<string, T>) => Object.keys(a).length === Object.keys(b).length && Object.keys(a).every((k) => a[k] === b[k]);
    return {
      nodes,
      dirtyNodeIds: same(dirty, s.dirtyNodeIds) ? s.dirtyNodeIds : dirty,
      savedNodeStates: same(snaps, s.savedNodeStates) ? s.savedNodeStates : snaps,
    };
  };
  const clean = (ids: Iterable<string>) =>
    set((s) => {
      const dirty = { ...s.dirtyNodeIds };
      const snaps = { ...s.savedNodeStates };
      const set_ = new Set(ids);
      for (const id of set_) {
        delete dirty[id];
        delete snaps[id];
      }
      return { dirtyNodeIds: dirty, savedNodeStates: snaps };
    });

  return {
    ...readInitial(),
    loadNodes: (nodes) => set({ nodes, dirtyNodeIds: {}, savedNodeStates: {} }),
    takeAnswer: (answer, asked) =>
      set((s) => {
        const nodes = mergeAnswer(answer, asked, s.nodes, s.dirtyNodeIds);
        const dirtyNodeIds: Flags = {};
        const savedNodeStates: Record<string, NodeSnapshot> = {};
        const current = new Map(s.nodes.map((n) => [n.id, n]));
        // Only a node kept from here unsaved keeps its saved state; the rest are as saved.
        for (const n of nodes)
          if (s.dirtyNodeIds[n.id] && current.get(n.id) === n) {
            dirtyNodeIds[n.id] = true;
            if (s.savedNodeStates[n.id]) savedNodeStates[n.id] = s.savedNodeStates[n.id];
          }
        return { nodes, dirtyNodeIds, savedNodeStates };
      }),
    addNode: (input) => {
      const id = input.id || newId();
      let workspaceId = input.workspaceId;
      if (workspaceId === undefined) {
        workspaceId =
          input.parentId == null
            ? useWorkspaceStore.getState().activeWorkspaceId
            : (index().get(input.parentId)?.workspaceId ?? null);
      }
      const node = { ...input, id, workspaceId } as CollectionNode;
      set((s) => ({ nodes: [...s.nodes, node] }));
      return id;
    },
    updateNode: (id, changes) =>
      set((s) => {
        const i = s.nodes.findIndex((n) => n.id === id);
        if (i < 0) return {};
        const old = s.nodes[i];
        // Nothing new (the same values handed back): the tree stays as it is.
        if (Object.keys(changes).every((k) => k === 'id' || Object.is(old[k as keyof CollectionNode], changes[k as keyof CollectionNode]))) return {};
        const node = { ...old, ...changes, id };
        const nodes = [...s.nodes];
        nodes[i] = node;
        reindex(s.nodes, nodes, old, node);
        return remark(nodes, [[old, node]], s);
      }),
    removeNode: (id) =>
      set((s) => {
        const gone = subtreeIds(s.nodes, id);
        return {
          nodes: s.nodes.filter((n) => !gone.has(n.id)),
          dirtyNodeIds: without(s.dirtyNodeIds, gone),
          savedNodeStates: without(s.savedNodeStates, gone),
        };
      }),
    moveNode: (id, newParentId, position) =>
      set((s) => {
        const nodes = moveInTree(s.nodes, id, newParentId, position);
        if (nodes === s.nodes) return {};
        const changed = nodes.filter((n, i) => n !== s.nodes[i]);
        if (!changed.length) return {};
        const before = new Map(s.nodes.map((n) => [n.id, n]));
        return remark(
          nodes,
          changed.map((n) => [before.get(n.id), n]),
          s,
        );
      }),
    getChildren: (parentId) => childrenOf(get().nodes, parentId),
    getNode: (id) => index().get(id),
    getRootId: (id) => rootIdOf(index(), id),
    clearCollectionDirty: (id) => clean(subtreeIds(get().nodes, id)),
    clearAllCollectionDirty: () => clean(get().nodes.map((n) => n.id)),
    clearNodeDirty: (id) => clean([id]),
  };
});

// The record carries the saved states of the dirty nodes only: a clean
// node's is the node itself. That halves the record of a large tree.
const persisted = (s: CollectionData) => ({ nodes: s.nodes, dirtyNodeIds: s.dirtyNodeIds, savedNodeStates: s.savedNodeStates });

// The record of a large tree takes a while to write (longer than a frame
// with a few hundred variables), so it is written once the changes pause:
// a second after the last one, when the page is next idle, and at the latest
// ten seconds after the first change of a long run of typing. It is written
// at once when the page goes away or is hidden, when another workspace is
// made active, and at the window's close.
export const RECORD_QUIET_MS = 1000;
export const RECORD_MAX_WAIT_MS = 10000;
let pendingWrite: (() => void) | null = null;
let pendingSince = 0;
const writeNow = () => {
  pendingWrite?.();
  pendingWrite = null;
  pendingSince = 0;
  return writeStored(COLLECTIONS_KEY, persisted(useCollectionStore.getState()), COLLECTIONS_VERSION);
};
function scheduleWrite() {
  pendingWrite?.();
  const now = Date.now();
  if (!pendingSince) pendingSince = now;
  // Once due there is nothing to cancel; a page already torn down (a test's
  // document after its run) has no storage left to write to.
  const due = () => {
    pendingWrite = null;
    if (typeof window !== 'undefined') writeNow();
  };
  const idle = typeof window.requestIdleCallback === 'function';
  let idleHandle: number | null = null;
  const quiet = window.setTimeout(
    () => {
      if (!idle) return due();
      idleHandle = window.requestIdleCallback(due, { timeout: 1000 });
    },
    Math.max(0, Math.min(RECORD_QUIET_MS, pendingSince + RECORD_MAX_WAIT_MS - now)),
  );
  pendingWrite = () => {
    window.clearTimeout(quiet);
    if (idleHandle !== null) window.cancelIdleCallback(idleHandle);
  };
}

/** Writes a change that still waits for its write to local storage. */
export function flushCollectionsRecord(): void {
  if (pendingWrite) writeNow();
}

useCollectionStore.subscribe((s, prev) => {
  if (s.nodes === prev.nodes && s.dirtyNodeIds === prev.dirtyNodeIds && s.savedNodeStates === prev.savedNodeStates)
    return;
  scheduleWrite();
});
window.addEventListener('pagehide', flushCollectionsRecord);
window.addEventListener('beforeunload', flushCollectionsRecord);
document.addEventListener('visibilitychange', () => document.visibilityState === 'hidden' && flushCollectionsRecord());
useWorkspaceStore.subscribe((s, prev) => s.activeWorkspaceId !== prev.activeWorkspaceId && flushCollectionsRecord());

/**
 * The record written at window close, into local storage and the settings
 * table. It carries the saved snapshots, so the dirty marks of what could not
 * be written before the close survive the restart (a record without them
 * would make every node clean again and its edit would never be saved).
 */
export async function writeCollectionsCloseRecord(): Promise<string> {
  const text = writeNow();
  await settingsService.setSetting(COLLECTIONS_KEY, text);
  return text;
}

// The variable scopes read collection variables from this tree; handing it over
// as the store loads means no screen or test sees the scopes without it.
provideCollectionTree(useCollectionStore as unknown as UseBoundStore<StoreApi<CollectionTreeView>>);
