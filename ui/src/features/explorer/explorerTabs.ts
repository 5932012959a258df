// The tabs the explorer and the object views open. Each open first looks for
// a tab that already shows the same thing and activates it instead.
import { openNewConsole, useDbConsoleStore, type DataSource, type ObjectKind } from '@/features/database';
import { useRequestTabsStore } from '@/stores/requestTabs/useRequestTabsStore';

export interface ObjectTabMeta {
  dsId: string;
  database: string;
  schema: string;
  name: string;
  kind: ObjectKind;
}

function findTab(kind: string, meta: Record<string, unknown>, keys: string[]) {
  return useRequestTabsStore.getState().tabs.find((t) => t.kind === kind && keys.every((k) => t.meta?.[k] === meta[k]));
}

/** The view an object tab is asked to show, with the time of the ask, so that asking again shows it again. */
export interface ViewAsk {
  showView: string;
  showViewAt: number;
}

/**
 * An object's tab; `sameKind` false also takes a tab of the object under
 * another kind (a foreign key's target is opened as a table). With `view`,
 * the tab shows that view, also when it was open already.
 */
export function openObjectTab(meta: ObjectTabMeta, sameKind = true, view?: string, now = Date.now()): string {
  const tabs = useRequestTabsStore.getState();
  const open = findTab('db-object', { ...meta }, sameKind ? ['dsId', 'database', 'schema', 'name', 'kind'] : ['dsId', 'database', 'schema', 'name']);
  const ask: Partial<ViewAsk> = view ? { showView: view, showViewAt: now } : {};
  if (open) {
    tabs.setActiveTab(open.id);
    if (view) tabs.updateTab(open.id, { meta: { ...open.meta, ...ask } });
    return open.id;
  }
  return tabs.openTab({ kind: 'db-object', name: meta.name, meta: { ...meta, ...ask } });
}

/** A schema's diagram; given an object, the diagram centres on it, again when the tab is already open. */
export function openDiagramTab(target: { dsId: string; database: string; schema: string }, centerOid?: number | null, now = Date.now()): string {
  const tabs = useRequestTabsStore.getState();
  const open = findTab('db-diagram', target, ['dsId', 'database', 'schema']);
  const centre = typeof centerOid === 'number' ? { centerOid } : {};
  if (open) {
    tabs.setActiveTab(open.id);
    if (typeof centerOid === 'number') tabs.updateTab(open.id, { meta: { ...open.meta, centerOid, centerNonce: now } });
    return open.id;
  }
  return tabs.openTab({ kind: 'db-diagram', name: `${target.schema} diagram`, meta: { ...target, ...centre } });
}

/** A new console on the object's database whose unsaved text is the object's DDL. */
export function openDdlConsole(ds: DataSource, database: string, name: string, ddl: string): string {
  const tabId = openNewConsole(ds, database, `${name} DDL`);
  useDbConsoleStore.getState().setUnsaved(tabId, ddl);
  return tabId;
}
