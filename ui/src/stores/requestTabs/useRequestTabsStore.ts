import { useCallback, useRef, useSyncExternalStore } from 'react';
import { create } from 'zustand';
import { isRequestKind, normalizeTabKind } from '@/stores/tabKinds/registry';
import { accountSuffix, flushStoredWrites, isPlainObject, readStored, writeStored, writeStoredSoon } from '@/stores/persisted';
import { buildTab, differsFromSnapshotIn, storedTab, tabSnapshot, valuesEqual, type RequestTab, type TabSnapshot } from './model';

// The open tabs of the main area for the signed-in account, with their
// unsaved and conflict marks, kept in local storage under the account's key.

export const TABS_KEY_PREFIX = 'brevane-request-tabs_';
export const LEGACY_TABS_KEY = 'brevane-request-tabs';
const VERSION = 1;

type Flags = Record<string, true>;

interface TabsData {
  tabs: RequestTab[];
  activeTabId: string | null;
  dirtyTabIds: Flags;
  staleTabIds: Flags;
  savedTabStates: Record<string, TabSnapshot>;
}

export interface RequestTabsStore extends TabsData {
  storageKey: string;
  openTab(input?: Partial<RequestTab> & Record<string, unknown>): string;
  setActiveTab(id: string | null): void;
  getActiveTab(): RequestTab | null;
  updateTab(id: string, patch: Partial<RequestTab>): void;
  setRequestTabIndex(id: string, index: number): void;
  patchTabMeta(id: string, metaPatch: Record<string, unknown>): void;
  setTabCollectionId(id: string, itemId: string | null): void;
  clearTabDirty(id: string): void;
  markTabStale(id: string): void;
  clearTabStale(id: string): void;
  removeTab(id: string): void;
  /** Renames a tab after the object it shows was renamed elsewhere; a clean tab stays clean. */
  renameTabQuietly(id: string, name: string): void;
  flushRequestTabsToStorage(): string;
}

const without = <T,>(map: Record<string, T>, id: string) => {
  if (!(id in map)) return map;
  const next = { ...map };
  delete next[id];
  return next;
};
const withFlag = (map: Flags, id: string, on: boolean) => (on ? (map[id] ? map : { ...map, [id]: true as const }) : without(map, id));

export function persistedTabsState(s: TabsData): TabsData {
  return {
    tabs: s.tabs.map(storedTab),
    activeTabId: s.activeTabId,
    dirtyTabIds: s.dirtyTabIds,
    staleTabIds: s.staleTabIds,
    savedTabStates: s.savedTabStates,
  };
}

const EMPTY: TabsData = { tabs: [], activeTabId: null, dirtyTabIds: {}, staleTabIds: {}, savedTabStates: {} };

/** The stored form read back: tabs rebuilt with their defaults, marks kept only where they still hold. */
export function normalizeTabsState(state: unknown): TabsData {
  if (!isPlainObject(state) || !Array.isArray(state.tabs)) return { ...EMPTY };
  const maps = (v: unknown) => (isPlainObject(v) ? v : {});
  const storedSnaps = maps(state.savedTabStates) as Record<string, TabSnapshot>;
  const storedDirty = maps(state.dirtyTabIds);
  const storedStale = maps(state.staleTabIds);
  const tabs: RequestTab[] = [];
  const savedTabStates: Record<string, TabSnapshot> = {};
  const dirtyTabIds: Flags = {};
  const staleTabIds: Flags = {};
  for (const raw of state.tabs as unknown[]) {
    if (!isPlainObject(raw)) continue;
    const name = typeof raw.name === 'string' && raw.name.trim() ? raw.name : 'New Request';
    const tab = buildTab({ ...(raw as Partial<RequestTab>), name });
    if (typeof raw.id === 'string' && raw.id.trim()) tab.id = raw.id;
    tabs.push(tab);
    const snap = isPlainObject(storedSnaps[tab.id]) ? storedSnaps[tab.id] : tabSnapshot(tab);
    savedTabStates[tab.id] = snap;
    if (storedDirty[tab.id] && !valuesEqual(tabSnapshot(tab), snap)) dirtyTabIds[tab.id] = true;
    if (storedStale[tab.id]) staleTabIds[tab.id] = true;
  }
  const active = typeof state.activeTabId === 'string' && tabs.some((t) => t.id === state.activeTabId);
  return {
    tabs,
    activeTabId: active ? (state.activeTabId as string) : (tabs[0]?.id ?? null),
    dirtyTabIds,
    staleTabIds,
    savedTabStates,
  };
}

export const useRequestTabsStore = create<RequestTabsStore>()((set, get) => {
  const change = (id: string, fn: (tab: RequestTab, s: RequestTabsStore) => Partial<TabsData> | null) => {
    const s = get();
    const tab = s.tabs.find((t) => t.id === id);
    if (!tab) return;
    const next = fn(tab, s);
    if (next) set(next);
  };
  const replace = (tabs: RequestTab[], tab: RequestTab) => tabs.map((t) => (t.id === tab.id ? tab : t));

  return {
    ...EMPTY,
    storageKey: TABS_KEY_PREFIX + 'local',
    openTab: (input = {}) => {
      const tab = buildTab(input);
      set((s) => ({
        tabs: [...s.tabs, tab],
        activeTabId: tab.id,
        savedTabStates: { ...s.savedTabStates, [tab.id]: tabSnapshot(tab) },
      }));
      return tab.id;
    },
    setActiveTab: (activeTabId) => set({ activeTabId }),
    getActiveTab: () => {
      const s = get();
      return s.tabs.find((t) => t.id === s.activeTabId) ?? null;
    },
    updateTab: (id, patch) =>
      change(id, (tab, s) => {
        const p: Record<string, unknown> = { ...patch };
        delete p.id;
        if ('kind' in p || 'protocol' in p) {
          const kind = normalizeTabKind(p.kind ?? p.protocol ?? tab.kind);
          p.kind = kind;
          p.protocol = isRequestKind(p.protocol) ? String(p.protocol).trim() : isRequestKind(kind) ? kind : 'http';
        }
        const current = tab as unknown as Record<string, unknown>;
        const differing = Object.keys(p).filter((k) => !valuesEqual(current[k], p[k]));
        if (differing.length === 0) return null;
        const next = { ...tab } as unknown as Record<string, unknown>;
        for (const k of differing) next[k] = p[k];
        const updated = next as unknown as RequestTab;
        const base = s.savedTabStates[id] ?? tabSnapshot(tab);
        const dirty = differsFromSnapshotIn(updated, differing, base) || !valuesEqual(tabSnapshot(updated), base);
        return { tabs: replace(s.tabs, updated), dirtyTabIds: withFlag(s.dirtyTabIds, id, dirty) };
      }),
    setRequestTabIndex: (id, index) =>
      change(id, (tab, s) => (tab.requestTabIndex === index ? null : { tabs: replace(s.tabs, { ...tab, requestTabIndex: index }) })),
    patchTabMeta: (id, metaPatch) =>
      change(id, (tab, s) => {
        const updated = { ...tab, meta: { ...tab.meta, ...metaPatch } };
        const clean = !s.dirtyTabIds[id];
        return {
          tabs: replace(s.tabs, updated),
          ...(clean ? { savedTabStates: { ...s.savedTabStates, [id]: tabSnapshot(updated) } } : {}),
        };
      }),
    setTabCollectionId: (id, itemId) =>
      change(id, (tab, s) => {
        const updated = { ...tab };
        if (itemId === null) delete updated.collectionId;
        else updated.collectionId = itemId;
        return {
          tabs: replace(s.tabs, updated),
          dirtyTabIds: without(s.dirtyTabIds, id),
          savedTabStates: { ...s.savedTabStates, [id]: tabSnapshot(updated) },
        };
      }),
    clearTabDirty: (id) =>
      change(id, (tab, s) => ({
        dirtyTabIds: without(s.dirtyTabIds, id),
        staleTabIds: without(s.staleTabIds, id),
        savedTabStates: { ...s.savedTabStates, [id]: tabSnapshot(tab) },
      })),
    markTabStale: (id) => change(id, (_t, s) => ({ staleTabIds: withFlag(s.staleTabIds, id, true) })),
    clearTabStale: (id) => change(id, (_t, s) => ({ staleTabIds: without(s.staleTabIds, id) })),
    removeTab: (id) =>
      change(id, (_tab, s) => {
        const index = s.tabs.findIndex((t) => t.id === id);
        const tabs = s.tabs.filter((t) => t.id !== id);
        let activeTabId: string | null;
        if (s.activeTabId === id) activeTabId = (s.tabs[index - 1] ?? s.tabs[index + 1])?.id ?? null;
        else activeTabId = tabs.some((t) => t.id === s.activeTabId) ? s.activeTabId : (tabs[tabs.length - 1]?.id ?? null);
        return {
          tabs,
          activeTabId,
          dirtyTabIds: without(s.dirtyTabIds, id),
          staleTabIds: without(s.staleTabIds, id),
          savedTabStates: without(s.savedTabStates, id),
        };
      }),
    renameTabQuietly: (id, name) => {
      const wasClean = !get().dirtyTabIds[id];
      get().updateTab(id, { name });
      if (wasClean && get().dirtyTabIds[id]) get().clearTabDirty(id);
    },
    flushRequestTabsToStorage: () => writeStored(get().storageKey, persistedTabsState(get()), VERSION),
  };
});

useRequestTabsStore.subscribe((s, prev) => {
  if (s.storageKey !== prev.storageKey) {
    // A binding reads, it does not write; what the old key was still to get goes there.
    flushStoredWrites(prev.storageKey);
    return;
  }
  if (
    s.tabs === prev.tabs &&
    s.activeTabId === prev.activeTabId &&
    s.dirtyTabIds === prev.dirtyTabIds &&
    s.staleTabIds === prev.staleTabIds &&
    s.savedTabStates === prev.savedTabStates
  )
    return;
  writeStoredSoon(s.storageKey, () => persistedTabsState(s), VERSION);
});

// The readers of one tab look it up on every change of the list (a key typed
// into any tab): the tabs by id, built once per list, keep that to a lookup each.
const indexed = new WeakMap<readonly RequestTab[], Map<string, RequestTab>>();

/** The tab of `id` in `tabs`, looked up through an index made once per list. */
export function tabById(tabs: readonly RequestTab[], id: string): RequestTab | undefined {
  let byId = indexed.get(tabs);
  if (!byId) {
    byId = new Map(tabs.map((t) => [t.id, t]));
    indexed.set(tabs, byId);
  }
  return byId.get(id);
}

// The readers of one tab's fields (the parts of its view, kept mounted for the
// last tabs shown) are woken only when that tab's entry changed, and a reader of
// whether a tab is the active one only when it became or stopped being so: a
// switch or a key typed into another tab runs none of their selectors. A reader
// that names the fields it reads is woken only when one of those changed: a key
// typed into the URL wakes the URL's readers, not those of the method or headers.
type Watcher = { wake: () => void; fields?: readonly (keyof RequestTab)[] };
type Watchers = Map<string, Set<Watcher>>;
const tabWatchers: Watchers = new Map();
const activeWatchers: Watchers = new Map();
const wakeAll = (watchers: Watchers, id: string | null) => {
  if (id !== null) for (const w of watchers.get(id) ?? []) w.wake();
};

useRequestTabsStore.subscribe((s, prev) => {
  if (s.activeTabId !== prev.activeTabId) {
    wakeAll(activeWatchers, prev.activeTabId);
    wakeAll(activeWatchers, s.activeTabId);
  }
  if (s.tabs === prev.tabs) return;
  for (const [id, watchers] of tabWatchers) {
    const now = tabById(s.tabs, id);
    const was = tabById(prev.tabs, id);
    if (now === was) continue;
    for (const w of watchers) if (!w.fields || !now || !was || w.fields.some((f) => !Object.is(now[f], was[f]))) w.wake();
  }
});

function watch(all: Watchers, id: string, wake: () => void, fields?: readonly (keyof RequestTab)[]): () => void {
  let watchers = all.get(id);
  if (!watchers) all.set(id, (watchers = new Set()));
  const w: Watcher = { wake, fields };
  watchers.add(w);
  return () => {
    watchers.delete(w);
    if (watchers.size === 0 && all.get(id) === watchers) all.delete(id);
  };
}

/** Whether the tab of `id` is the active one (an id of no open tab may still be, for a moment). */
export function useIsActiveTab(id: string): boolean {
  const subscribe = useCallback((wake: () => void) => watch(activeWatchers, id, wake), [id]);
  const read = () => useRequestTabsStore.getState().activeTabId === id;
  return useSyncExternalStore(subscribe, read, read);
}

// The saved item of the active tab: the variable fields of every kept tab look variables up
// from it. One lookup per change of the list serves them all, and they are woken only when it
// changes, not on every key typed into any tab.
const activeItemWatchers = new Set<() => void>();
const activeItemOf = (s: Pick<RequestTabsStore, 'tabs' | 'activeTabId'>): string | null =>
  s.activeTabId === null ? null : (tabById(s.tabs, s.activeTabId)?.collectionId ?? null);
useRequestTabsStore.subscribe((s, prev) => {
  if (activeItemWatchers.size === 0 || (s.tabs === prev.tabs && s.activeTabId === prev.activeTabId)) return;
  if (activeItemOf(s) === activeItemOf(prev)) return;
  for (const wake of activeItemWatchers) wake();
});
const watchActiveItem = (wake: () => void) => {
  activeItemWatchers.add(wake);
  return () => void activeItemWatchers.delete(wake);
};
const watchNothing = () => () => {};
const readNothing = () => null;
const readActiveItem = () => activeItemOf(useRequestTabsStore.getState());

/** The saved item (collection node) of the active tab, or null; `enabled` false reads and watches nothing. */
export function useActiveTabItem(enabled = true): string | null {
  return useSyncExternalStore(enabled ? watchActiveItem : watchNothing, enabled ? readActiveItem : readNothing, enabled ? readActiveItem : readNothing);
}

/**
 * What `select` makes of the tab of `tabId` (undefined while no tab has that id), worked out again
 * only when that tab's entry changed; an answer `equal` to the last one keeps the last one, so the
 * reader draws only when what it shows changed. `fields`, when given, are all that `select` reads
 * of the tab: a change of the tab's other fields does not run it.
 */
export function useTabSelector<T>(
  tabId: string,
  select: (tab: RequestTab | undefined) => T,
  equal: (a: T, b: T) => boolean = Object.is,
  fields?: readonly (keyof RequestTab)[],
): T {
  const last = useRef<{ tab: RequestTab | undefined; select: (tab: RequestTab | undefined) => T; out: T } | null>(null);
  const subscribe = useCallback((wake: () => void) => watch(tabWatchers, tabId, wake, fields), [tabId, fields]);
  const read = () => {
    const tab = tabById(useRequestTabsStore.getState().tabs, tabId);
    const prev = last.current;
    if (prev && prev.tab === tab && prev.select === select) return prev.out;
    const next = select(tab);
    const out = prev && equal(prev.out, next) ? prev.out : next;
    last.current = { tab, select, out };
    return out;
  };
  return useSyncExternalStore(subscribe, read, read);
}

/** The selector of a reader that needs the whole tab. */
export const wholeTab = (t: RequestTab | undefined) => t;

type TextField = { [K in keyof RequestTab]-?: RequestTab[K] extends string ? K : never }[keyof RequestTab];

/**
 * One text field of a tab as a field that keeps its own text reads it: looked up when asked, and
 * watched for changes of that field alone. A field bound to it draws nothing when a key it sent
 * comes back as the text it shows.
 */
export function tabTextSource(tabId: string, field: TextField): { read(): string; subscribe(wake: () => void): () => void } {
  const fields = [field] as const;
  return {
    read: () => tabById(useRequestTabsStore.getState().tabs, tabId)?.[field] ?? '',
    subscribe: (wake) => watch(tabWatchers, tabId, wake, fields),
  };
}

/** The store's `updateTab`, looked up when called: a reader needs no subscription for it. */
export const updateTabInStore = (id: string, patch: Partial<RequestTab>) => useRequestTabsStore.getState().updateTab(id, patch);

export const tabsKeyFor = (accountId: string | null | undefined) => TABS_KEY_PREFIX + accountSuffix(accountId);

/** Points the store at an account's key and loads what is stored there (nothing stored: no tabs). */
export function bindRequestTabsToAccount(accountId: string | null | undefined): void {
  const key = tabsKeyFor(accountId);
  let data: TabsData = { ...EMPTY };
  let rewrite = false;
  try {
    const stored = readStored(key);
    if (stored) {
      data = normalizeTabsState(stored.state);
      rewrite = stored.version !== VERSION;
    }
    if (data.tabs.length > 0) console.info('[Brevane RequestTabs] Восстановлено вкладок:', data.tabs.length);
  } catch (err) {
    console.error('[Brevane RequestTabs] Ошибка восстановления вкладок:', err);
    useRequestTabsStore.setState({ storageKey: key });
    return;
  }
  useRequestTabsStore.setState({ storageKey: key, ...data });
  if (rewrite) useRequestTabsStore.getState().flushRequestTabsToStorage();
}

// Panels whose tab is not saved as a collection item register their own save.
type SaveHandler = () => Promise<void> | void;
const saveHandlers = new Map<string, SaveHandler>();

export function registerTabSaveHandler(tabId: string, fn: SaveHandler): () => void {
  saveHandlers.set(tabId, fn);
  return () => {
    if (saveHandlers.get(tabId) === fn) saveHandlers.delete(tabId);
  };
}

export const getTabSaveHandler = (tabId: string): SaveHandler | undefined => saveHandlers.get(tabId);

/** Shows a new name on the tabs that match, leaving their unsaved marks as they were (a rename made elsewhere saves itself). */
export function renameTabsWhere(matches: (tab: RequestTabsStore['tabs'][number]) => boolean, name: string): void {
  const tabs = useRequestTabsStore.getState();
  for (const tab of tabs.tabs) {
    if (!matches(tab)) continue;
    const wasDirty = !!tabs.dirtyTabIds[tab.id];
    tabs.updateTab(tab.id, { name });
    if (!wasDirty) tabs.clearTabDirty(tab.id);
  }
}
