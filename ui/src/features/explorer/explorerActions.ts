// What the explorer's rows, menus and keys do with the stores: connecting a
// data source and loading its tree, refreshing a row, disconnecting.
import { configuredDatabase, dbService, onSavedSettings, openExplorerSession, useDataSourceStore, useDbSessionStore, type DataSource } from '@/features/database';
import { dataSourceNode, dsNodeId, type ExplorerNode } from './model/nodes';
import { isSessionOpen, useDbExplorerStore } from './useDbExplorerStore';

/** Opens a data source's explorer session (asking what the connection needs); answers its id, or nothing. */
export type SessionOpener = (ds: DataSource) => Promise<string | undefined>;

/** The session a data source's tree is read through: the explorer's own for its configured database, else any live one of the source. */
export function knownSession(ds: DataSource): string | undefined {
  const own = useDbExplorerStore.getState().getExplorerSession(ds.id, configuredDatabase(ds));
  if (own && isSessionOpen(own)) return own;
  const live = Object.values(useDbSessionStore.getState().sessionsById).filter((s) => s.dsId === ds.id && s.state !== 'closed' && s.state !== 'broken' && onSavedSettings(s));
  return (live.find((s) => s.purpose.kind === 'explorer') ?? live[0])?.sessionId;
}

/** Connects the data source when it has no session yet, then loads its children unless they are loaded (or `reload`). */
export async function connectDataSource(ds: DataSource, reload: boolean, open: SessionOpener): Promise<void> {
  const store = useDbExplorerStore.getState();
  const nodeId = dsNodeId(ds.id);
  let sessionId = knownSession(ds);
  if (!sessionId) {
    store.setLoading(nodeId, true);
    try {
      sessionId = await open(ds);
    } finally {
      store.setLoading(nodeId, false);
    }
  }
  if (sessionId) await loadDataSource(ds, sessionId, reload);
}

/** Loads a data source's children through the session, unless they are loaded and no reload is asked. */
export async function loadDataSource(ds: DataSource, sessionId: string, reload = true): Promise<void> {
  const store = useDbExplorerStore.getState();
  if (!reload && store.childrenByNodeId[dsNodeId(ds.id)]) return;
  await store.loadChildren(dataSourceNode(ds.id, ds.accountId, ds.name, sessionId));
}

export function refreshDataSource(ds: DataSource): Promise<void> {
  useDbExplorerStore.getState().invalidate(dsNodeId(ds.id));
  const sessionId = knownSession(ds);
  return sessionId ? loadDataSource(ds, sessionId) : Promise.resolve();
}

/**
 * After the catalog of one database changed elsewhere (a console's DDL): reads
 * again what the tree shows of it, that database's row when the data source
 * lists several, else the data source's.
 */
export function refreshDatabase(dsId: string, database: string): Promise<void> {
  const ds = useDataSourceStore.getState().getDataSource(dsId);
  if (!ds) return Promise.resolve();
  const store = useDbExplorerStore.getState();
  const dbNode = (store.childrenByNodeId[dsNodeId(dsId)] ?? []).find((n) => n.type === 'database' && n.database === (database || configuredDatabase(ds)));
  if (dbNode) return store.childrenByNodeId[dbNode.id] ? refreshNode(dbNode) : Promise.resolve();
  return store.childrenByNodeId[dsNodeId(dsId)] ? refreshDataSource(ds) : Promise.resolve();
}

export function refreshNode(node: ExplorerNode): Promise<void> {
  const store = useDbExplorerStore.getState();
  store.invalidate(node.id);
  return store.loadChildren(node);
}

/** Closes every session of the data source (failures ignored) and forgets what its tree held. */
export async function disconnectDataSource(ds: DataSource): Promise<void> {
  const sessions = Object.values(useDbSessionStore.getState().sessionsById).filter((s) => s.dsId === ds.id);
  await Promise.all(sessions.map((s) => dbService.sessionClose(s.sessionId, ds.accountId).catch(() => {})));
  useDbSessionStore.setState((st) => ({ sessionsById: Object.fromEntries(Object.entries(st.sessionsById).filter(([, s]) => s.dsId !== ds.id)) }));
  useDbExplorerStore.getState().invalidateDataSource(ds.id);
}

/** The explorer session of one database of the data source: remembered, else (for the configured one) any live one, else a new one. */
export async function ensureSession(ds: DataSource, database: string): Promise<string> {
  const store = useDbExplorerStore.getState();
  const remembered = store.getExplorerSession(ds.id, database);
  if (remembered && isSessionOpen(remembered)) return remembered;
  const configured = configuredDatabase(ds);
  const live = database === configured ? knownSession(ds) : undefined;
  if (live) return live;
  const info = await openExplorerSession({ accountId: ds.accountId, dsId: ds.id, database: database || null });
  store.setExplorerSession(ds.id, database || info.database, info.sessionId);
  return info.sessionId;
}
