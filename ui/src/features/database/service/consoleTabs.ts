// Console tabs opened from the Databases section and from object views.
import { useRequestTabsStore } from '@/stores/requestTabs/useRequestTabsStore';
import type { DataSource, DbConsole } from './types';

/** The database a data source connects to when none is named. */
export const configuredDatabase = (ds: DataSource): string => (typeof ds.config.database === 'string' ? ds.config.database : '');

/** Opens a new console on a data source (its configured database unless another is named); answers the tab's id. */
export function openNewConsole(ds: DataSource, database?: string, name = 'New Console'): string {
  return useRequestTabsStore.getState().openTab({ kind: 'db-console', name, meta: { dsId: ds.id, database: database ?? configuredDatabase(ds) } });
}

/** Opens a saved console, or the tab that already shows it. */
export function openSavedConsole(c: DbConsole): void {
  const tabs = useRequestTabsStore.getState();
  const open = tabs.tabs.find((t) => t.kind === 'db-console' && t.meta?.consoleId === c.id);
  if (open) {
    tabs.setActiveTab(open.id);
    return;
  }
  tabs.openTab({ kind: 'db-console', name: c.name, meta: { dsId: c.dsId, database: c.database ?? '', consoleId: c.id, searchPath: c.searchPath ?? undefined } });
}
