// The explorer's state: the loaded children of each node, their loads and
// errors, the expanded nodes and the filter text (both kept per account in
// local storage), the explorer session of each data source and database, and
// the catalog answers the object views read again.
import { create } from 'zustand';
import {
  configuredDatabase,
  dbService,
  openExplorerSession,
  useDataSourceStore,
  useDbSessionStore,
  type ObjectSummary,
  type TableDetails,
} from '@/features/database';
import {
  databaseNodes,
  extensionNodes,
  groupNodes,
  leafGroupNodes,
  leafItemNodes,
  objectNodes,
  schemaLevel,
  visibilityOf,
  visibleDatabaseNames,
} from './model/children';
import { SCHEMA_KINDS, SEP, belongsToDataSource, groupSchemaId, isRelationKind, parentOf, schemaNodeId, type ExplorerNode } from './model/nodes';

export const EXPANDED_PREFIX = 'db-explorer-expanded:';
export const SEARCH_PREFIX = 'db-explorer-search:';

interface ExplorerState {
  childrenByNodeId: Record<string, ExplorerNode[]>;
  loadingByNodeId: Record<string, boolean>;
  errorByNodeId: Record<string, string>;
  expandedIds: ReadonlySet<string>;
  explorerSessionByDs: Record<string, Record<string, string>>;
  detailsByObjectNodeId: Record<string, TableDetails>;
  objectsBySchemaId: Record<string, ObjectSummary[]>;
  searchQuery: string;
  searchAccountId: string;
}

interface ExplorerActions {
  loadForAccount(accountId: string): void;
  setSearchQuery(text: string): void;
  setExplorerSession(dsId: string, database: string, sessionId: string): void;
  getExplorerSession(dsId: string, database: string): string | undefined;
  toggleExpanded(accountId: string, nodeId: string): void;
  /** Expands or collapses a node, storing the set only when it changed. */
  setExpanded(accountId: string, nodeId: string, expanded: boolean): void;
  isExpanded(nodeId: string): boolean;
  loadChildren(node: ExplorerNode): Promise<void>;
  /** Marks a node loading (or not) outside a children load: a data source while it connects. */
  setLoading(nodeId: string, loading: boolean): void;
  setError(nodeId: string, error: string | null): void;
  invalidate(nodeId: string): void;
  invalidateDataSource(dsId: string): void;
  collapseAll(accountId: string): void;
  /** Forgets the remembered sessions the session store no longer holds open. */
  forgetClosedSessions(): void;
  reset(): void;
}

export type ExplorerStore = ExplorerState & ExplorerActions;

const EMPTY: ExplorerState = {
  childrenByNodeId: {},
  loadingByNodeId: {},
  errorByNodeId: {},
  expandedIds: new Set(),
  explorerSessionByDs: {},
  detailsByObjectNodeId: {},
  objectsBySchemaId: {},
  searchQuery: '',
  searchAccountId: '',
};

function readStored(key: string): unknown {
  try {
    const raw = localStorage.getItem(key);
    return raw === null ? null : JSON.parse(raw);
  } catch {
    return null;
  }
}

function writeStored(key: string, value: unknown): void {
  try {
    localStorage.setItem(key, JSON.stringify(value));
  } catch {
    // A full or unavailable storage only loses what is remembered across restarts.
  }
}

const storeExpanded = (accountId: string, ids: ReadonlySet<string>) => writeStored(EXPANDED_PREFIX + accountId, [...ids]);

/** Whether the session store still holds the session open. */
export function isSessionOpen(sessionId: string): boolean {
  const entry = useDbSessionStore.getState().sessionsById[sessionId];
  return !!entry && entry.state !== 'closed';
}

const errorText = (err: unknown) => (err instanceof Error ? err.message : typeof err === 'string' ? err : String(err));

const without = <T>(map: Record<string, T>, drop: (key: string) => boolean): Record<string, T> =>
  Object.fromEntries(Object.entries(map).filter(([k]) => !drop(k)));

// Each load holds a ticket for its node; an invalidation or reset takes it
// back, so an answer that arrives afterwards is dropped.
const tickets = new Map<string, number>();
let nextTicket = 0;

export const useDbExplorerStore = create<ExplorerStore>()((set, get) => {
  /**
   * The session a node's children are read through: the node's own while it
   * is open (a data source's only when it is on that database), else the one
   * remembered for the database, else a new one, remembered from then on. A
   * session closed by the native side's idle sweep is so replaced on the next
   * read instead of failing it.
   */
  const sessionFor = async (node: ExplorerNode, database: string): Promise<string> => {
    const own = node.sessionId;
    if (own && (node.type === 'dataSource' ? sessionDatabase(node.dsId, own) === database : isSessionOpen(own))) return own;
    const known = get().getExplorerSession(node.dsId, database);
    if (known && isSessionOpen(known)) return known;
    const info = await openExplorerSession({ accountId: node.accountId, dsId: node.dsId, database });
    get().setExplorerSession(node.dsId, database, info.sessionId);
    return info.sessionId;
  };

  const sessionDatabase = (dsId: string, sessionId: string): string | undefined => {
    const entry = useDbSessionStore.getState().sessionsById[sessionId];
    if (entry) return entry.database;
    const remembered = get().explorerSessionByDs[dsId] ?? {};
    return Object.keys(remembered).find((db) => remembered[db] === sessionId);
  };

  const schemaLevelOf = async (node: ExplorerNode, database: string, sessionId: string) => {
    const schemas = await dbService.listSchemas(sessionId, node.accountId);
    const ds = useDataSourceStore.getState().getDataSource(node.dsId);
    return schemaLevel({ dsId: node.dsId, accountId: node.accountId, database, sessionId }, schemas, visibilityOf(ds));
  };

  const childrenOf = async (node: ExplorerNode): Promise<ExplorerNode[]> => {
    switch (node.type) {
      case 'dataSource': {
        if (!node.sessionId) throw new Error('no session for this data source');
        const ds = useDataSourceStore.getState().getDataSource(node.dsId);
        const names = await dbService.listDatabases(node.sessionId, node.accountId);
        const visible = visibleDatabaseNames(names, visibilityOf(ds), ds ? configuredDatabase(ds) : '');
        if (visible.length !== 1) return databaseNodes(node, visible);
        const database = visible[0];
        return schemaLevelOf(node, database, await sessionFor(node, database));
      }
      case 'database': {
        const database = node.database ?? node.label;
        return schemaLevelOf(node, database, await sessionFor(node, database));
      }
      case 'schema': {
        if (!node.database || !node.schema || !node.sessionId) throw new Error('incomplete schema node');
        const objects = await dbService.listObjects(await sessionFor(node, node.database), node.accountId, node.schema, SCHEMA_KINDS);
        set({ objectsBySchemaId: { ...get().objectsBySchemaId, [node.id]: objects } });
        return groupNodes(node, objects);
      }
      case 'group': {
        if (!node.database || !node.sessionId || !node.kind) throw new Error('incomplete group node');
        const sessionId = await sessionFor(node, node.database);
        if (node.kind === 'extension') return extensionNodes(node, await dbService.listExtensions(sessionId, node.accountId));
        if (!node.schema) throw new Error('incomplete group node');
        const schemaId = schemaNodeId(node.dsId, node.database, node.schema);
        const cached = get().objectsBySchemaId[schemaId];
        if (cached) return objectNodes(node, cached);
        const objects = await dbService.listObjects(sessionId, node.accountId, node.schema, [node.kind]);
        // The schema's row shows the group's count: it follows the list read here.
        const siblings = get().childrenByNodeId[schemaId];
        const children = objectNodes(node, objects);
        if (siblings?.some((g) => g.id === node.id))
          set({ childrenByNodeId: { ...get().childrenByNodeId, [schemaId]: siblings.map((g) => (g.id === node.id ? { ...g, count: children.length } : g)) } });
        return children;
      }
      case 'object': {
        if (!node.objectRef || !node.sessionId || !node.kind) throw new Error('incomplete object node');
        if (!isRelationKind(node.kind)) return [];
        const details = await dbService.objectDetails(await sessionFor(node, node.database ?? ''), node.accountId, node.objectRef);
        set({ detailsByObjectNodeId: { ...get().detailsByObjectNodeId, [node.id]: details } });
        return leafGroupNodes(node, details);
      }
      case 'leafGroup': {
        const details = node.leaf ? get().detailsByObjectNodeId[parentOf(node.id, 'leaf', node.leaf)] : undefined;
        return details ? leafItemNodes(node, details) : [];
      }
      default:
        return [];
    }
  };

  return {
    ...EMPTY,
    loadForAccount: (accountId) => {
      const ids = readStored(EXPANDED_PREFIX + accountId);
      const search = readStored(SEARCH_PREFIX + accountId);
      set({
        expandedIds: new Set(Array.isArray(ids) ? ids.filter((id): id is string => typeof id === 'string') : []),
        searchQuery: typeof search === 'string' ? search : '',
        searchAccountId: accountId,
      });
    },
    setSearchQuery: (text) => {
      set({ searchQuery: text });
      const account = get().searchAccountId;
      if (account) writeStored(SEARCH_PREFIX + account, text);
    },
    setExplorerSession: (dsId, database, sessionId) => {
      const all = get().explorerSessionByDs;
      set({ explorerSessionByDs: { ...all, [dsId]: { ...all[dsId], [database]: sessionId } } });
    },
    getExplorerSession: (dsId, database) => get().explorerSessionByDs[dsId]?.[database],
    toggleExpanded: (accountId, nodeId) => get().setExpanded(accountId, nodeId, !get().expandedIds.has(nodeId)),
    setExpanded: (accountId, nodeId, expanded) => {
      if (get().expandedIds.has(nodeId) === expanded) return;
      const next = new Set(get().expandedIds);
      if (expanded) next.add(nodeId);
      else next.delete(nodeId);
      set({ expandedIds: next });
      storeExpanded(accountId, next);
    },
    isExpanded: (nodeId) => get().expandedIds.has(nodeId),
    loadChildren: async (node) => {
      const ticket = ++nextTicket;
      tickets.set(node.id, ticket);
      get().setLoading(node.id, true);
      get().setError(node.id, null);
      try {
        const children = await childrenOf(node);
        if (tickets.get(node.id) !== ticket) return;
        set({ childrenByNodeId: { ...get().childrenByNodeId, [node.id]: children } });
      } catch (err) {
        if (tickets.get(node.id) !== ticket) return;
        get().setError(node.id, errorText(err));
      } finally {
        if (tickets.get(node.id) === ticket) {
          tickets.delete(node.id);
          get().setLoading(node.id, false);
        }
      }
    },
    setLoading: (nodeId, loading) => {
      if (!!get().loadingByNodeId[nodeId] === loading) return;
      set({ loadingByNodeId: loading ? { ...get().loadingByNodeId, [nodeId]: true } : without(get().loadingByNodeId, (k) => k === nodeId) });
    },
    setError: (nodeId, error) => {
      if (error === null && !(nodeId in get().errorByNodeId)) return;
      set({ errorByNodeId: error === null ? without(get().errorByNodeId, (k) => k === nodeId) : { ...get().errorByNodeId, [nodeId]: error } });
    },
    invalidate: (nodeId) => {
      // What lies under the node goes too, or a refresh would draw the old
      // lists again below the new level; a group's objects come from its schema's list.
      const group = groupSchemaId(nodeId);
      const gone = (k: string) => k === nodeId || k.startsWith(nodeId + SEP);
      for (const k of [...tickets.keys()]) if (gone(k)) tickets.delete(k);
      set({
        childrenByNodeId: without(get().childrenByNodeId, gone),
        objectsBySchemaId: without(get().objectsBySchemaId, (k) => gone(k) || k === group),
        detailsByObjectNodeId: without(get().detailsByObjectNodeId, gone),
        loadingByNodeId: without(get().loadingByNodeId, gone),
      });
    },
    invalidateDataSource: (dsId) => {
      const mine = (k: string) => belongsToDataSource(k, dsId);
      for (const k of [...tickets.keys()]) if (mine(k)) tickets.delete(k);
      set({
        childrenByNodeId: without(get().childrenByNodeId, mine),
        detailsByObjectNodeId: without(get().detailsByObjectNodeId, mine),
        objectsBySchemaId: without(get().objectsBySchemaId, mine),
        loadingByNodeId: without(get().loadingByNodeId, mine),
        explorerSessionByDs: without(get().explorerSessionByDs, (k) => k === dsId),
      });
    },
    collapseAll: (accountId) => {
      set({ expandedIds: new Set() });
      storeExpanded(accountId, new Set());
    },
    forgetClosedSessions: () => {
      const all = get().explorerSessionByDs;
      let changed = false;
      const next: Record<string, Record<string, string>> = {};
      for (const [dsId, byDb] of Object.entries(all)) {
        const kept = without(byDb, (db) => !isSessionOpen(byDb[db]));
        changed ||= Object.keys(kept).length !== Object.keys(byDb).length;
        if (Object.keys(kept).length > 0) next[dsId] = kept;
      }
      if (changed) set({ explorerSessionByDs: next });
    },
    reset: () => {
      tickets.clear();
      set({ ...EMPTY, expandedIds: new Set() });
    },
  };
});
