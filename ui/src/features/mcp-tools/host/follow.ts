import { loadWorkspaceStores, reloadCollectionTree } from '@/features/collections';
import { watchCommands } from '@/platform';
import { useWorkspaceStore } from '@/stores/useWorkspaceStore';

// Every open page keeps its own copy of the stores, and any of them may serve
// the next call: a page whose call or screen changed what the stores hold
// tells the others, which load the tree and the workspace's stores again
// before they serve another call, so a read through any page sees the write
// and an update never writes back an older copy.

// The commands that change what the tree and the workspace's stores hold,
// whoever sent them (a tool, a screen's autosave, an import, a sync).
const STORE_WRITES = new Set([
  'save_item',
  'save_items',
  'delete_item',
  'delete_item_subtree',
  'duplicate_item',
  'save_environment',
  'delete_environment',
  'save_workspace',
  'delete_workspace',
  'dedupe_workspaces',
  'reassign_account_data',
  'delete_account_data',
]);

const CHANNEL = 'brevane-mcp-writes';
let opened: BroadcastChannel | null = null;
let reload: Promise<void> | null = null;

// Opened on first use, where the page has the channel at all.
function channel(): BroadcastChannel | null {
  if (opened || typeof BroadcastChannel === 'undefined') return opened;
  opened = new BroadcastChannel(CHANNEL);
  opened.onmessage = followOthers;
  // Outside a browser (tests) the channel must not keep the process alive.
  (opened as unknown as { unref?: () => void }).unref?.();
  return opened;
}

async function loadAgain(): Promise<void> {
  await reloadCollectionTree();
  const ws = useWorkspaceStore.getState().activeWorkspaceId;
  if (ws) await loadWorkspaceStores(ws);
}

// A load not begun yet takes in every write announced before it begins: a
// burst of writes (an autosave per keystroke) costs one load behind the
// one under way.
let queued = false;

function followOthers(): void {
  if (queued) return;
  queued = true;
  const again = () => {
    queued = false;
    return loadAgain();
  };
  const next: Promise<void> = (reload ?? Promise.resolve()).then(again, again).finally(() => {
    if (reload === next) reload = null;
  });
  reload = next;
}

/** Null when this page's stores hold every write another page announced, else the load under way. */
export function othersWritesLoaded(): Promise<void> | null {
  channel();
  return reload;
}

/** Tells the other pages that this page's call changed what the stores hold. */
export function announceWrite(): void {
  channel()?.postMessage({ at: Date.now() });
}

let watching = false;

/** From now on, every store write this page makes is announced to the others, and theirs are followed here. */
export function followEveryWrite(): void {
  channel();
  if (watching) return;
  watching = true;
  watchCommands((cmd) => {
    if (STORE_WRITES.has(cmd)) announceWrite();
  });
}
