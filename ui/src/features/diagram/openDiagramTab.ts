// Opens the diagram of a schema, or brings its open tab forward; given a
// table, the diagram centres on it (again, each time it is asked).
import { useRequestTabsStore } from '@/stores/requestTabs/useRequestTabsStore';

export interface DiagramTabTarget {
  dsId: string;
  database: string;
  schema: string;
  centerOid?: number | null;
}

export function openDiagramTab(target: DiagramTabTarget, now: () => number = Date.now): string {
  const tabs = useRequestTabsStore.getState();
  const centre = target.centerOid !== null && target.centerOid !== undefined ? { centerOid: target.centerOid, centerNonce: now() } : {};
  const open = tabs.tabs.find((t) => t.kind === 'db-diagram' && t.meta?.dsId === target.dsId && t.meta?.database === target.database && t.meta?.schema === target.schema);
  if (open) {
    if ('centerOid' in centre) tabs.patchTabMeta(open.id, centre);
    tabs.setActiveTab(open.id);
    return open.id;
  }
  return tabs.openTab({ kind: 'db-diagram', name: `${target.schema} diagram`, meta: { dsId: target.dsId, database: target.database, schema: target.schema, ...centre } });
}
