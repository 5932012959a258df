// Opens the tab of one database object, or brings forward the tab that
// already shows it (same data source, database, schema and name).
import { useRequestTabsStore } from '@/stores/requestTabs/useRequestTabsStore';
import type { ObjectKind } from '../service/types';

export interface ObjectTabTarget {
  dsId: string;
  database: string;
  schema: string;
  name: string;
  kind: ObjectKind;
}

export function openObjectTab(target: ObjectTabTarget): string {
  const tabs = useRequestTabsStore.getState();
  const open = tabs.tabs.find(
    (t) => t.kind === 'db-object' && t.meta?.dsId === target.dsId && t.meta?.database === target.database && t.meta?.schema === target.schema && t.meta?.name === target.name,
  );
  if (open) {
    tabs.setActiveTab(open.id);
    return open.id;
  }
  return tabs.openTab({ kind: 'db-object', name: target.name, meta: { ...target } });
}
