import { create } from 'zustand';
import type { ThemeMode } from '@/theme/palette';
import { setPageTheme } from '@/theme/pageTheme';
import { accountSuffix, flushStoredWrites, isPlainObject, readStored, writeStored, writeStoredSoon } from './persisted';

// Layout and view preferences of the workbench. Part of it is kept per
// account so each account finds its layout as it left it; the theme is one
// preference for all accounts (see the application root).

export interface ResponsePanelState {
  responseTab: string;
  viewMode: string;
  bodyFormat: string;
}
export interface CollectionPanelState {
  detailTab: string;
  overviewViewMode: string;
  scriptsTabIndex: number;
}
export type ActiveView = 'request' | 'collection';

const RESPONSE_DEFAULTS: ResponsePanelState = { responseTab: 'body', viewMode: 'pretty', bodyFormat: 'json' };
const COLLECTION_DEFAULTS: CollectionPanelState = { detailTab: 'overview', overviewViewMode: 'preview', scriptsTabIndex: 0 };
export const COLLECTION_ENTRY = 'collection:';
const LEGACY_COLLECTION_ENTRY = '__collection__';
const VERSION = 2;
const KEY_PREFIX = 'brevane-ui_';

export function sidebarWidthBounds(module: string): { min: number; max: number } {
  return module === 'database' ? { min: 220, max: 600 } : { min: 240, max: 520 };
}

interface UiData {
  theme: ThemeMode;
  sidebarOpen: boolean;
  sidebarWidth: number;
  sidebarWidthByModule: Record<string, number>;
  activeSidebarModule: string;
  responsePanelHeight: number;
  commandPaletteOpen: boolean;
  consoleOpen: boolean;
  responsePanelByTabId: Record<string, Partial<ResponsePanelState>>;
  responsePanelCollapsedByTabId: Record<string, boolean>;
  collectionExpandedIds: string[];
  collectionPanelByNodeId: Record<string, Partial<CollectionPanelState>>;
  selectedCollectionNodeId: string | null;
  activeView: ActiveView;
  tabBarOrder: string[];
  workspacesCreateRequested: boolean;
  teamsCreateRequested: boolean;
  orgCreateRequested: boolean;
}

const PERSISTED = [
  'sidebarWidthByModule',
  'activeSidebarModule',
  'responsePanelByTabId',
  'responsePanelCollapsedByTabId',
  'collectionExpandedIds',
  'collectionPanelByNodeId',
  'selectedCollectionNodeId',
  'activeView',
  'tabBarOrder',
] as const satisfies readonly (keyof UiData)[];

export interface UiStore extends UiData {
  storageKey: string;
  setTheme(theme: ThemeMode): void;
  setSidebarOpen(open: boolean): void;
  toggleSidebar(): void;
  getSidebarWidthForModule(module: string): number;
  setSidebarWidthForModule(module: string, px: number): void;
  setActiveSidebarModule(module: string): void;
  setResponsePanelHeight(fraction: number): void;
  setCommandPaletteOpen(open: boolean): void;
  toggleConsole(): void;
  getResponsePanelState(tabId: string): ResponsePanelState;
  setResponsePanelState(tabId: string, patch: Partial<ResponsePanelState>): void;
  setResponsePanelCollapsed(tabId: string, collapsed: boolean): void;
  isCollectionExpanded(nodeId: string): boolean;
  toggleCollectionExpanded(nodeId: string): void;
  getCollectionPanelState(nodeId: string): CollectionPanelState;
  setCollectionPanelState(nodeId: string, patch: Partial<CollectionPanelState>): void;
  setSelectedCollectionNodeId(nodeId: string | null): void;
  setActiveView(view: ActiveView): void;
  openCollectionTab(nodeId: string): void;
  removeCollectionTab(entry: string): boolean;
  syncTabBarOrder(tabIds: string[]): void;
  moveTabBarEntry(entry: string, before: string | null): void;
  triggerWorkspacesCreate(): void;
  clearWorkspacesCreateRequest(): void;
  triggerTeamsCreate(): void;
  clearTeamsCreateRequest(): void;
  triggerOrgCreate(): void;
  clearOrgCreateRequest(): void;
}

const initialData = (): UiData => ({
  theme: 'dark',
  sidebarOpen: true,
  sidebarWidth: 340,
  sidebarWidthByModule: {},
  activeSidebarModule: 'collection',
  responsePanelHeight: 0.4,
  commandPaletteOpen: false,
  consoleOpen: false,
  responsePanelByTabId: {},
  responsePanelCollapsedByTabId: {},
  collectionExpandedIds: [],
  collectionPanelByNodeId: {},
  selectedCollectionNodeId: null,
  activeView: 'request',
  tabBarOrder: [],
  workspacesCreateRequested: false,
  teamsCreateRequested: false,
  orgCreateRequested: false,
});

/** Converts a stored state of an older version: one legacy collection entry becomes the selected node's. */
export function migrateUiState(state: Record<string, unknown>, version: unknown): Record<string, unknown> {
  if (version === VERSION || !Array.isArray(state.tabBarOrder)) return state;
  const selected = typeof state.selectedCollectionNodeId === 'string' ? state.selectedCollectionNodeId : null;
  const order: string[] = [];
  for (const entry of state.tabBarOrder as unknown[]) {
    if (entry === LEGACY_COLLECTION_ENTRY) {
      const converted = selected ? COLLECTION_ENTRY + selected : null;
      if (converted && !order.includes(converted)) order.push(converted);
    } else if (typeof entry === 'string') {
      order.push(entry);
    }
  }
  return { ...state, tabBarOrder: order };
}

function persistedPart(s: UiData): Partial<UiData> {
  const out: Record<string, unknown> = {};
  for (const k of PERSISTED) out[k] = s[k];
  return out as Partial<UiData>;
}

function readPersisted(key: string): Partial<UiData> | null {
  try {
    const stored = readStored(key);
    if (!stored || !isPlainObject(stored.state)) return null;
    const state = migrateUiState(stored.state, stored.version);
    const out: Record<string, unknown> = {};
    for (const k of PERSISTED) if (k in state) out[k] = state[k];
    return out as Partial<UiData>;
  } catch {
    return null;
  }
}

export const useUiStore = create<UiStore>()((set, get) => ({
  ...initialData(),
  ...readPersisted(KEY_PREFIX + 'local'),
  storageKey: KEY_PREFIX + 'local',
  setTheme: (theme) => {
    setPageTheme(theme);
    set({ theme });
  },
  setSidebarOpen: (sidebarOpen) => set({ sidebarOpen }),
  toggleSidebar: () => set((s) => ({ sidebarOpen: !s.sidebarOpen })),
  getSidebarWidthForModule: (module) => get().sidebarWidthByModule[module] ?? get().sidebarWidth,
  setSidebarWidthForModule: (module, px) =>
    set((s) => ({ sidebarWidthByModule: { ...s.sidebarWidthByModule, [module]: px } })),
  setActiveSidebarModule: (activeSidebarModule) => set({ activeSidebarModule }),
  setResponsePanelHeight: (responsePanelHeight) => set({ responsePanelHeight }),
  setCommandPaletteOpen: (commandPaletteOpen) => set({ commandPaletteOpen }),
  toggleConsole: () => set((s) => ({ consoleOpen: !s.consoleOpen })),
  getResponsePanelState: (tabId) => ({ ...RESPONSE_DEFAULTS, ...get().responsePanelByTabId[tabId] }),
  setResponsePanelState: (tabId, patch) =>
    set((s) => ({
      responsePanelByTabId: {
        ...s.responsePanelByTabId,
        [tabId]: { ...RESPONSE_DEFAULTS, ...s.responsePanelByTabId[tabId], ...patch },
      },
    })),
  setResponsePanelCollapsed: (tabId, collapsed) =>
    set((s) => ({ responsePanelCollapsedByTabId: { ...s.responsePanelCollapsedByTabId, [tabId]: collapsed } })),
  isCollectionExpanded: (nodeId) => get().collectionExpandedIds.includes(nodeId),
  toggleCollectionExpanded: (nodeId) =>
    set((s) => ({
      collectionExpandedIds: s.collectionExpandedIds.includes(nodeId)
        ? s.collectionExpandedIds.filter((id) => id !== nodeId)
        : [...s.collectionExpandedIds, nodeId],
    })),
  getCollectionPanelState: (nodeId) => ({ ...COLLECTION_DEFAULTS, ...get().collectionPanelByNodeId[nodeId] }),
  setCollectionPanelState: (nodeId, patch) =>
    set((s) => ({
      collectionPanelByNodeId: {
        ...s.collectionPanelByNodeId,
        [nodeId]: { ...COLLECTION_DEFAULTS, ...s.collectionPanelByNodeId[nodeId], ...patch },
      },
    })),
  setSelectedCollectionNodeId: (nodeId) =>
    set({ selectedCollectionNodeId: nodeId, activeView: nodeId === null ? 'request' : 'collection' }),
  setActiveView: (activeView) => set({ activeView }),
  openCollectionTab: (nodeId) =>
    set((s) => {
      const entry = COLLECTION_ENTRY + nodeId;
      return {
        tabBarOrder: s.tabBarOrder.includes(entry) ? s.tabBarOrder : [...s.tabBarOrder, entry],
        selectedCollectionNodeId: nodeId,
        activeView: 'collection',
      };
    }),
  removeCollectionTab: (entry) => {
    if (!entry.startsWith(COLLECTION_ENTRY)) return false;
    const wasSelected = get().selectedCollectionNodeId === entry.slice(COLLECTION_ENTRY.length);
    set((s) => ({
      tabBarOrder: s.tabBarOrder.filter((e) => e !== entry),
      ...(wasSelected ? { selectedCollectionNodeId: null, activeView: 'request' as const } : {}),
    }));
    return wasSelected;
  },
  syncTabBarOrder: (tabIds) => {
    const ids = new Set(tabIds);
    const current = get().tabBarOrder;
    const kept = current.filter((e) => e.startsWith(COLLECTION_ENTRY) || ids.has(e));
    const next = [...kept, ...tabIds.filter((id) => !kept.includes(id))];
    if (next.length === current.length && next.every((e, i) => e === current[i])) return;
    set({ tabBarOrder: next });
  },
  moveTabBarEntry: (entry, before) =>
    set((s) => {
      if (entry === before || !s.tabBarOrder.includes(entry)) return {};
      const rest = s.tabBarOrder.filter((e) => e !== entry);
      const at = before === null ? rest.length : rest.indexOf(before);
      if (at < 0) return {};
      return { tabBarOrder: [...rest.slice(0, at), entry, ...rest.slice(at)] };
    }),
  triggerWorkspacesCreate: () => set({ workspacesCreateRequested: true }),
  clearWorkspacesCreateRequest: () => set({ workspacesCreateRequested: false }),
  triggerTeamsCreate: () => set({ teamsCreateRequested: true }),
  clearTeamsCreateRequest: () => set({ teamsCreateRequested: false }),
  triggerOrgCreate: () => set({ orgCreateRequested: true }),
  clearOrgCreateRequest: () => set({ orgCreateRequested: false }),
}));

useUiStore.subscribe((s, prev) => {
  if (s.storageKey !== prev.storageKey) {
    // A binding: what the old key was still to get goes there first.
    flushStoredWrites(prev.storageKey);
    writeStored(s.storageKey, persistedPart(s), VERSION);
    return;
  }
  if (PERSISTED.every((k) => s[k] === prev[k])) return;
  writeStoredSoon(s.storageKey, () => persistedPart(s), VERSION);
});

/** Points the store at an account's key and reads it; what is not stored keeps its current value. */
export function bindUiStoreToAccount(accountId: string | null | undefined): void {
  const key = KEY_PREFIX + accountSuffix(accountId);
  useUiStore.setState({ storageKey: key, ...(readPersisted(key) ?? {}) });
}
