import { loadWorkspaceStores, reloadCollectionTree } from '@/features/collections';
import { useWorkspaceStore } from '@/stores/useWorkspaceStore';

// Every open page keeps its own copy of the stores, and any of them may serve
// the next call: a page that carried out a write tells the others, which load
// the tree and the workspace's stores again before they serve another call, so
// a read through any page sees the write and an update never writes back an
// older copy.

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

function followOthers(): void {
  const next: Promise<void> = (reload ?? Promise.resolve()).then(loadAgain, loadAgain).finally(() => {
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
