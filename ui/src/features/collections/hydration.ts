import { useAppAuthStore } from '@/features/accounts';
import { hydrateEnvironments } from '@/features/environments';
import { useWorkspaceStore } from '@/stores/useWorkspaceStore';
import { itemService } from './itemService';
import { nodesFromItems } from './model/tree';
import { knowNodeKinds } from './nodeKinds';
import { useCollectionStore } from './useCollectionStore';
import { loadAccountWorkspaces, rememberActiveWorkspace } from './workspaceService';

// Filling the workspace-scoped stores: once at start, and again whenever the
// active workspace changes. Loads of areas that are not in the program yet
// keep their place as named no-ops so the order stays right as they arrive.

export type WorkspaceLoad = { name: string; run: (workspaceId: string) => Promise<void> | void };

const noop = () => {};
export const workspaceLoads: WorkspaceLoad[] = [
  { name: 'environments', run: (ws) => hydrateEnvironments(ws) },
  { name: 'oauthProfiles', run: noop },
  { name: 'oauthTokens', run: noop },
  { name: 'history', run: noop },
  { name: 'snapshots', run: noop },
  { name: 'mocks', run: noop },
  { name: 'tunnels', run: noop },
  { name: 'vaults', run: noop },
  { name: 'database', run: noop },
];

/** Lets an area put its load in its place. */
export function setWorkspaceLoad(name: string, run: WorkspaceLoad['run']): void {
  const load = workspaceLoads.find((l) => l.name === name);
  if (!load) throw new Error(`unknown workspace load ${name}`);
  load.run = run;
}

export async function loadWorkspaceStores(workspaceId: string): Promise<void> {
  const results = await Promise.allSettled(workspaceLoads.map((l) => Promise.resolve().then(() => l.run(workspaceId))));
  for (const r of results) if (r.status === 'rejected') console.warn('Workspace-scoped store load step failed:', r.reason);
}

/** A mark on the page's clock for the steps of a tree load (the page benchmarks read them). */
const mark = (name: string) => {
  performance.clearMarks(name);
  performance.mark(name);
};

let treeLoad = 0;
/** Loads the tree of the active workspace; a load overtaken by another workspace change is dropped. */
export async function reloadCollectionTree(): Promise<void> {
  const ws = useWorkspaceStore.getState().activeWorkspaceId;
  const mine = ++treeLoad;
  try {
    mark('collections:ask');
    const asked = useCollectionStore.getState().nodes;
    const items = ws ? await itemService.loadItemTree(ws) : [];
    mark('collections:items');
    if (mine !== treeLoad || useWorkspaceStore.getState().activeWorkspaceId !== ws) return;
    const nodes = nodesFromItems(items);
    mark('collections:nodes');
    knowNodeKinds(nodes);
    useCollectionStore.getState().takeAnswer(nodes, asked);
    mark('collections:loaded');
  } catch (err) {
    console.error('Failed to load collections:', err);
  }
}

// Until the tree of the signed-in account has loaded, the tree in the store
// is not that account's: a collection made meanwhile would be made in no
// workspace, and the account's load, which empties the tree first, would
// take it away. What makes a collection waits for the load instead.
let treeAccount: string | null | undefined; // no load yet: the store is what its user put there
let treeLoads = 0;
// The start-up chain loads the tree a few steps after the first frame, and
// the workbench takes clicks before that: a collection made in between went
// into no workspace and the load then took it away (with a folder made in it
// after, which went to the top level instead).
let startupLoadDue = false;
const waiting = new Set<() => void>();
export const treeReady = () =>
  !startupLoadDue && treeLoads === 0 && (treeAccount === undefined || treeAccount === useAppAuthStore.getState().activeAccountId);

/** Says that the start-up chain will load the tree (hydrateOnStart): until then nothing waiting on the tree is made. */
export function expectStartupLoad(): void {
  startupLoadDue = true;
}
const wake = () => {
  if (!treeReady()) return;
  const list = [...waiting];
  waiting.clear();
  list.forEach((w) => w());
};
useAppAuthStore.subscribe((s, prev) => {
  if (s.activeAccountId !== prev.activeAccountId) wake();
});

/** How long a collection waits for its account's tree before it is made all the same. */
export const TREE_READY_WAIT_MS = 10_000;

/**
 * Resolves once the tree in the store is the signed-in account's, or after
 * `TREE_READY_WAIT_MS` when its load never ends (a switch that failed half
 * way), so a button that makes a collection never stays dead.
 */
export function whenTreeReady(): Promise<void> {
  if (treeReady()) return Promise.resolve();
  return new Promise((resolve) => {
    const done = () => {
      clearTimeout(timer);
      waiting.delete(done);
      resolve();
    };
    const timer = setTimeout(done, TREE_READY_WAIT_MS);
    waiting.add(done);
  });
}

async function loadingTreeOf<T>(accountId: string | null, run: () => Promise<T>): Promise<T> {
  treeLoads++;
  try {
    return await run();
  } finally {
    treeLoads--;
    // A load of an account left meanwhile does not make the tree that account's.
    if (accountId === useAppAuthStore.getState().activeAccountId) treeAccount = accountId;
    wake();
  }
}

export type ClaimCheck = () => Promise<{ dialogShowing: boolean }>;
const noClaim: ClaimCheck = async () => ({ dialogShowing: false });

/**
 * Signed out, the page shows only the sign-in screen: a workspace made there
 * would never be used and would only make the first sign-in ask whose local
 * data it is. So only an account gets a default workspace.
 */
export const defaultWanted = (accountId: string | null, allowed: boolean) => allowed && accountId !== null;

let hydration: Promise<void> | null = null;
let hydrated = false;
export const isHydrationComplete = () => hydrated;
let markHydrated: () => void = () => {};
const hydratedOnce = new Promise<void>((resolve) => (markHydrated = resolve));
/** Settles once the start-up hydration has finished. */
export const whenHydrated = () => hydratedOnce;

/** The one start-up hydration; a second call gets the same run. */
export function hydrateOnStart(accountId: string | null, claimCheck: ClaimCheck = noClaim): Promise<void> {
  // The load counts from here on, so the tree is not ready in between.
  startupLoadDue = false;
  hydration ??= loadingTreeOf(accountId, async () => {
    // While the question of whose local workspaces these are is open, no default workspace is made.
    const claim = await claimCheck().catch(() => ({ dialogShowing: false }));
    try {
      await loadAccountWorkspaces(accountId, { createDefaultIfEmpty: defaultWanted(accountId, !claim.dialogShowing) });
    } catch (err) {
      console.error('Failed to hydrate workspaces:', err);
    }
    const ws = useWorkspaceStore.getState().activeWorkspaceId;
    if (ws) {
      await reloadCollectionTree();
      await loadWorkspaceStores(ws);
    }
    hydrated = true;
    markHydrated();
    followActiveWorkspace(accountId);
  });
  return hydration;
}

let following = false;
let currentAccount: string | null = null;
/** After start, every change of the active workspace reloads the tree and the workspace's stores. */
function followActiveWorkspace(accountId: string | null) {
  currentAccount = accountId;
  if (following) return;
  following = true;
  useWorkspaceStore.subscribe((s, prev) => {
    if (s.activeWorkspaceId === prev.activeWorkspaceId) return;
    if (!s.activeWorkspaceId) return;
    void rememberActiveWorkspace(currentAccount, s.activeWorkspaceId).catch(() => {});
    void (async () => {
      await reloadCollectionTree();
      if (s.activeWorkspaceId) await loadWorkspaceStores(s.activeWorkspaceId);
    })();
  });
}

/** An account switch empties the tree and the workspaces, then loads the new account's. */
export const collectionsAccountParticipant = {
  reset() {
    useCollectionStore.getState().loadNodes([]);
    useWorkspaceStore.getState().loadWorkspaces([], null);
  },
  load(accountId: string | null, isCurrent: () => boolean, options: { createDefault: boolean } = { createDefault: true }) {
    return loadingTreeOf(accountId, () => loadAccount(accountId, isCurrent, options));
  },
};

async function loadAccount(accountId: string | null, isCurrent: () => boolean, options: { createDefault: boolean }) {
  currentAccount = accountId;
  try {
    await loadAccountWorkspaces(accountId, { createDefaultIfEmpty: defaultWanted(accountId, options.createDefault) });
  } catch (err) {
    console.error('Failed to hydrate workspaces:', err);
  }
  if (!isCurrent()) return;
  const ws = useWorkspaceStore.getState().activeWorkspaceId;
  if (ws) {
    await reloadCollectionTree();
    await loadWorkspaceStores(ws);
  }
}
