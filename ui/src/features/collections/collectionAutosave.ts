import { itemService } from './itemService';
import { folderNodeToItem, type CollectionNode } from './model/itemData';
import { nodeSnapshot } from './model/tree';
import { saveRetries } from './saveRetry';
import { useCollectionStore } from './useCollectionStore';

// Writes edited tree nodes back to the item store 600 ms after their last
// change. Each node has one save at a time; a change during a save queues the
// next one, which starts from the node as it is then. A failed save is tried
// again with growing pauses and the node is listed as not saved meanwhile.

export const AUTOSAVE_DELAY_MS = 600;

const retries = saveRetries();
export const useNodeSaveStatusStore = retries.useStatus;

const timers = new Map<string, ReturnType<typeof setTimeout>>();
const inFlight = new Map<string, Promise<void>>();
const queued = new Set<string>();
let unsubscribe: (() => void) | null = null;

const snapText = (n: CollectionNode) => JSON.stringify(nodeSnapshot(n));

function schedule(id: string, delay: number) {
  const t = timers.get(id);
  if (t) clearTimeout(t);
  timers.set(
    id,
    setTimeout(() => {
      timers.delete(id);
      void saveNode(id);
    }, delay),
  );
}

async function writeNode(id: string): Promise<void> {
  const store = useCollectionStore.getState();
  const start = store.getNode(id);
  if (!start || !store.dirtyNodeIds[id]) return;
  let node = start;
  let args;
  if (node.type === 'folder') {
    args = folderNodeToItem(node);
  } else {
    const item = await itemService.getItem(id);
    // The read took a while: build the save from the node as it is now.
    const latest = useCollectionStore.getState().getNode(id);
    if (!latest) return;
    node = latest;
    args = {
      id,
      workspaceId: node.workspaceId || item?.workspaceId || '',
      parentId: node.parentId,
      sortOrder: node.sortOrder,
      name: node.name,
      kind: item?.kind || node.tabKind || 'http',
      data: item?.data ?? {},
    };
  }
  const copy = snapText(node);
  await itemService.saveItem(args);
  const after = useCollectionStore.getState().getNode(id);
  if (after && snapText(after) === copy) useCollectionStore.getState().clearNodeDirty(id);
}

/**
 * Runs a write of one node's item in turn with the node's other writes: a
 * write already running for it ends first, and an autosave that comes due
 * meanwhile waits behind this one. Two writes of one item in flight at once
 * could reach the store in either order, and the older one would win. Fails
 * when the write fails.
 */
export async function writeInTurn(id: string, write: () => Promise<void>): Promise<void> {
  for (let running = inFlight.get(id); running; running = inFlight.get(id)) await running;
  const run = write();
  const tracked = run.then(
    () => {},
    () => {},
  );
  inFlight.set(id, tracked);
  try {
    await run;
  } finally {
    if (inFlight.get(id) === tracked) inFlight.delete(id);
  }
  if (queued.delete(id)) await saveNode(id);
}

/** Saves one node now, or after the save already running for it. */
export function saveNode(id: string): Promise<void> {
  const running = inFlight.get(id);
  if (running) {
    queued.add(id);
    return running;
  }
  const run = (async () => {
    try {
      await writeNode(id);
      retries.succeeded(id);
    } catch (err) {
      console.warn('[collectionAutosave] Failed to autosave collection node:', err);
      const pause = retries.failed(id, err);
      if (!timers.has(id)) schedule(id, pause);
    } finally {
      inFlight.delete(id);
    }
    if (queued.delete(id)) await saveNode(id);
  })();
  inFlight.set(id, run);
  return run;
}

/**
 * The ids of the nodes of `after` that are not the objects they were in
 * `before`. A key typed replaces one node in place: a walk side by side finds
 * it without a map of the whole tree on every key.
 */
function changedNodes(before: CollectionNode[], after: CollectionNode[]): Set<string> {
  const changed = new Set<string>();
  if (before === after) return changed;
  if (before.length === after.length) {
    let aligned = true;
    for (let i = 0; i < after.length && aligned; i++) {
      if (after[i] === before[i]) continue;
      if (after[i].id === before[i].id) changed.add(after[i].id);
      else aligned = false;
    }
    if (aligned) return changed;
    changed.clear();
  }
  const was = new Map(before.map((n) => [n.id, n]));
  for (const n of after) if (was.get(n.id) !== n) changed.add(n.id);
  return changed;
}

export function startCollectionAutosave(): void {
  if (unsubscribe) return;
  // What the tree kept unsaved from before (a reload or close before its
  // save ran) is saved as if it had just changed.
  const start = useCollectionStore.getState();
  for (const id of Object.keys(start.dirtyNodeIds)) schedule(id, AUTOSAVE_DELAY_MS);
  unsubscribe = useCollectionStore.subscribe((s, prev) => {
    if (s.nodes === prev.nodes && s.dirtyNodeIds === prev.dirtyNodeIds) return;
    // What is unsaved and changed, or unsaved anew, is saved once it rests.
    const changed = changedNodes(prev.nodes, s.nodes);
    const due = new Set<string>();
    for (const id of changed) if (s.dirtyNodeIds[id]) due.add(id);
    if (s.dirtyNodeIds !== prev.dirtyNodeIds)
      for (const id of Object.keys(s.dirtyNodeIds)) if (!prev.dirtyNodeIds[id] && useCollectionStore.getState().getNode(id)) due.add(id);
    // Several are saved in the order of the tree (a folder before what it holds).
    const ids = due.size > 1 ? s.nodes.filter((n) => due.delete(n.id)).map((n) => n.id) : [...due];
    for (const id of ids) {
      retries.changed(id);
      schedule(id, AUTOSAVE_DELAY_MS);
    }
  });
}

/** Saves every node with a pending save at once, one after another. */
export async function flushCollectionAutosaves(): Promise<void> {
  const ids = [...timers.keys()];
  for (const id of ids) {
    clearTimeout(timers.get(id));
    timers.delete(id);
  }
  for (const id of ids) await saveNode(id);
  await Promise.all([...inFlight.values()]);
}

/** Stops the autosave and forgets pending saves (tests and account switches that empty the tree). */
export function stopCollectionAutosave(): void {
  unsubscribe?.();
  unsubscribe = null;
  for (const t of timers.values()) clearTimeout(t);
  timers.clear();
  queued.clear();
  retries.reset();
}
